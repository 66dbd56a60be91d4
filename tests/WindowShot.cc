// Grabs an X window into a picture: WindowShot <window id> <file.png>. Tests use it to see a
// program's window on their own display.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: WindowShot <window id> <file.png>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    char* end = nullptr;
    WId window = std::strtoul(argv[1], &end, 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !end || *end)
        return 1;
    QPixmap picture = screen->grabWindow(window);
    return !picture.isNull() && picture.save(argv[2]) ? 0 : 1;
}
