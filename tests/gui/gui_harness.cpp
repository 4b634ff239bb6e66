/*
 * Points the service endpoints at a loopback server, keeps a test's windows, sends them Qt input
 * and waits on the event loop. The constructor sets the endpoints before a test can build a
 * window; the destructor drops the windows while the server and data directory still exist. An
 * ASSERT in a helper leaves only that helper, so the calling test carries on. ModalDriver polls
 * from a timer, which keeps firing inside a dialog's exec() while the caller is blocked there.
 */
#include "gui/gui_harness.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

#include "shell/endpoints.h"
#include "storage/settings_store.h"

namespace vintrel::test {

namespace {

constexpr int POLL_MS = 10;

} // namespace

GuiHarness::GuiHarness()
{
    for (const auto& id : Endpoints::service_ids()) {
        m_endpoints.push_back(m_server.serve_as(id));
    }
}

GuiHarness::~GuiHarness()
{
    for (auto& window : m_windows) {
        window->close();
    }
    m_windows.clear();
    // Deferred deletions (deleteLater) run before the data directory goes away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void GuiHarness::store_settings(const nlohmann::ordered_json& values) const
{
    // Merging is by top-level key: a nested value is replaced whole.
    auto settings = load_settings();
    for (const auto& [key, value] : values.items()) {
        settings[key] = value;
    }
    save_settings(settings);
}

void GuiHarness::show_and_wait(QWidget& window)
{
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window)) << "the window was never shown";
}

QWidget* find_widget(QWidget* root, const QString& object_name)
{
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == object_name) {
        return root;
    }
    return root->findChild<QWidget*>(object_name);
}

void click(QWidget* widget, QPoint at)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString() << " is not visible";
    // A point of (0, 0) also counts as null, so it clicks the centre, not the corner.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
}

void type_text(QWidget* widget, const QString& text)
{
    ASSERT_NE(widget, nullptr);
    QTest::keyClicks(widget, text);
}

void press_key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    ASSERT_NE(widget, nullptr);
    QTest::keyClick(widget, key, modifiers);
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms)
{
    return QTest::qWaitFor(condition, timeout_ms);
}

bool wait_for_signals(QSignalSpy& spy, int count, int timeout_ms)
{
    return QTest::qWaitFor([&] { return spy.count() >= count; }, timeout_ms);
}

ModalDriver::ModalDriver(std::function<void(QWidget*)> action, int timeout_ms)
    : m_action(std::move(action))
    , m_timeout_ms(timeout_ms)
{
    m_timer.setInterval(POLL_MS);
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start();
}

void ModalDriver::poll()
{
    // Time is counted in ticks, so 5000 ms means 500 polls; the count starts again once the dialog
    // is found.
    m_waited_ms += POLL_MS;
    if (!m_ran) {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Set before the action runs: an action that spins the event loop lets this timer fire
            // again, and that poll must not repeat it.
            m_ran = true;
            m_dialog = modal;
            m_waited_ms = 0;
            // The action may delete the dialog; m_dialog would then dangle, so polling stops.
            QPointer<QWidget> guard(modal);
            m_action(modal);
            if (guard.isNull()) {
                m_timer.stop();
            }
            return;
        }
        if (m_waited_ms >= m_timeout_ms) {
            m_timer.stop();
            ADD_FAILURE() << "no modal dialog opened within " << m_timeout_ms << " ms";
        }
        return;
    }
    // Closing the dialog or opening another modal over it both end the watch.
    if (QApplication::activeModalWidget() != m_dialog) {
        m_timer.stop();
        return;
    }
    if (m_waited_ms >= m_timeout_ms) {
        m_timer.stop();
        ADD_FAILURE() << "the modal dialog was still open " << m_timeout_ms << " ms after it was driven";
        m_dialog->close();
    }
}

std::unique_ptr<ModalDriver> on_next_modal(std::function<void(QWidget*)> action, int timeout_ms)
{
    return std::make_unique<ModalDriver>(std::move(action), timeout_ms);
}

} // namespace vintrel::test
