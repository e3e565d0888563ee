// The floor of a Qt program's start: links Qt Core alone, makes the application object and
// exits. bench_get.sh measures it beside tkv40ctl.

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return 0;
}
