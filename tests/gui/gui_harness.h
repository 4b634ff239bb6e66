#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QObject>
#include <QPoint>
#include <QSignalSpy>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "support/loopback_server.h"
#include "support/test_environment.h"

class QAbstractButton;

namespace vintrel::test {

// The world of one window test: a fresh data directory (settings, keys, caches, log)
// and every web service pointed at one loopback server, so nothing a window does
// reaches the real network or the real home. Windows built through it are shown and
// closed and deleted with it.
class GuiHarness
{
public:
    GuiHarness();
    ~GuiHarness();
    GuiHarness(const GuiHarness&) = delete;
    GuiHarness& operator=(const GuiHarness&) = delete;

    const TempDataDir& data() const { return m_data; }
    // Undeclared routes answer 404 and are listed in server().failures().
    LoopbackServer& server() { return m_server; }

    // Replaces stored settings keys, keeping the others (the store validates them
    // when a window loads them).
    void store_settings(const nlohmann::ordered_json& values) const;

    // Builds a window with the given arguments, shows it and waits until it is
    // exposed. The harness owns it.
    template <typename Window, typename... Args>
    Window& show_window(Args&&... args)
    {
        auto window = std::make_unique<Window>(std::forward<Args>(args)...);
        Window& shown = *window;
        m_windows.push_back(std::move(window));
        show_and_wait(shown);
        return shown;
    }

    static void show_and_wait(QWidget& window);

private:
    TempDataDir m_data;
    LoopbackServer m_server;
    std::vector<ScopedEndpoint> m_endpoints;
    std::vector<std::unique_ptr<QWidget>> m_windows;
};

// The descendant of `root` (or root itself) with this object name and type; fails the
// test and returns null when there is none.
QWidget* find_widget(QWidget* root, const QString& object_name);
template <typename T>
T* find_child(QWidget* root, const QString& object_name)
{
    auto* found = qobject_cast<T*>(find_widget(root, object_name));
    if (found == nullptr) {
        ADD_FAILURE() << "no " << T::staticMetaObject.className() << " named " << object_name.toStdString();
    }
    return found;
}

// Input as a user gives it: a left click in the middle of the widget (or at `at`),
// typed text, one key.
void click(QWidget* widget, QPoint at = {});
void type_text(QWidget* widget, const QString& text);
void press_key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Runs the event loop until `condition` holds or the time is up; true when it held.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000);
// Until the spy has counted `count` signals.
bool wait_for_signals(QSignalSpy& spy, int count = 1, int timeout_ms = 5000);

// Drives a modal dialog: queued before the call that runs the dialog's exec(), it
// waits for the application's active modal widget and hands it to `action`, which
// usually clicks a button that closes it. A dialog that does not appear in time, or
// is still open `timeout_ms` after the action, fails the test and is closed, so a
// test never hangs in exec().
class ModalDriver : public QObject
{
    Q_OBJECT

public:
    explicit ModalDriver(std::function<void(QWidget*)> action, int timeout_ms = 5000);

    bool ran() const { return m_ran; }

private:
    void poll();

    std::function<void(QWidget*)> m_action;
    QTimer m_timer;
    QWidget* m_dialog = nullptr;
    bool m_ran = false;
    int m_waited_ms = 0;
    int m_timeout_ms;
};

// Queues a driver for the next modal dialog; keep the result alive across the exec().
std::unique_ptr<ModalDriver> on_next_modal(std::function<void(QWidget*)> action, int timeout_ms = 5000);

} // namespace vintrel::test
