// One Qt application for every window test of the executable, on the offscreen
// platform unless the caller chose another one.
#include <gmock/gmock.h>

#include <QApplication>

#include "presentation/interface_font.h"

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    vintrel::install_font_fallbacks();
    return RUN_ALL_TESTS();
}
