// Test main for tests that need a QApplication: widgets on Qt's offscreen platform unless the
// caller chose a platform (a screenshot run under Xvfb sets QT_QPA_PLATFORM=xcb).

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
