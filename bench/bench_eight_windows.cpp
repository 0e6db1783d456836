// Start-up baseline: a plain Qt Widgets program that shows what the desktop program shows
// with its default characters, written the straightforward way: eight frameless, topmost
// tool windows of the same sizes, each picture loaded by Qt and painted as it is, shapes
// from the magenta key with setMask, and one line of text in the console's font.
//
//     bench_eight_windows RESOURCE_DIR
#include <QApplication>
#include <QBitmap>
#include <QFont>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <vector>

namespace {

class PictureWindow : public QWidget {
public:
    PictureWindow(int width, int height, const QString& picture, const QString& text) : text_(text) {
        setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint |
                       Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFixedSize(width, height);
        if (!picture.isEmpty()) {
            image_ = QImage(picture).convertToFormat(QImage::Format_RGB32);
            QImage key = image_.createMaskFromColor(qRgb(255, 0, 255), Qt::MaskOutColor);
            setMask(QRegion(QBitmap::fromImage(key)));
        }
        font_.setFamilies({QStringLiteral("IPAPGothic")});
        font_.setPixelSize(12);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!image_.isNull()) painter.drawImage(0, 0, image_);
        if (!text_.isEmpty()) {
            painter.setFont(font_);
            painter.setPen(Qt::green);
            painter.drawText(10, 20, text_);
        }
    }

private:
    QImage image_;
    QString text_;
    QFont font_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/" : QString("resource/");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct WindowPlan {
        int x, y, width, height;
        const char* picture;
        const char* text;
    };
    const int r = area.right() + 1, b = area.bottom() + 1;
    const WindowPlan plans[] = {
        {r - 280, b - 260, 400, 400, "texture/default/tavi_normal.png", nullptr},
        {r - 360, b - 185, 400, 400, "texture/default/kit_normal.png", nullptr},
        {r - 540, b - 370, 400, 400, "scriptor/default/balloon0.png", nullptr},
        {r - 660, b - 150, 400, 400, "scriptor/default/balloon1.png", nullptr},
        {r - 220, b - 420, 400, 400, "emotion/default/joy.png", nullptr},
        {r - 360, b - 155, 400, 400, "emotion/default/surprise.png", nullptr},
        {r - 416, area.top() + 16, 400, 400, nullptr, "Entering Main Loop."},
        {r - 416, area.top() + 416, 400, 32, nullptr, nullptr},
    };
    std::vector<std::unique_ptr<PictureWindow>> windows;
    for (const WindowPlan& s : plans) {
        windows.push_back(std::make_unique<PictureWindow>(s.width, s.height,
                                                          s.picture ? dir + s.picture : QString(),
                                                          QString::fromUtf8(s.text ? s.text : "")));
        windows.back()->move(s.x, s.y);
    }
    for (auto& window : windows) window->show();
    return app.exec();
}
