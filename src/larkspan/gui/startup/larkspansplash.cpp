/*
 * Paints the start-up card and keeps the state of its check rows. addCheck() creates the rows and
 * setCheck() fills them in by key; both only change m_checks and ask for a repaint, while
 * paintEvent() draws the whole card from the members each time. A timer drives tick(), which
 * advances the spinner and the sliding bar. finish() marks the last row and, after a random pause,
 * leads to dismiss(), which stops the timer, hides the window and runs the caller's callback.
 */
#include "gui/startup/larkspansplash.h"

#include "gui/startup/shippedicons.h"
#include "utils/pngfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QScreen>

namespace larkspan {

namespace {

const QColor NAVY_LIGHT(0x2A, 0x3E, 0x63);
const QColor NAVY_MID(0x14, 0x20, 0x39);
const QColor NAVY_DARK(0x0B, 0x14, 0x28);
const QColor GILT_LIGHT(0xF5, 0xE6, 0xB8);
const QColor GILT_DARK(0xD9, 0xB8, 0x73);
const QColor GILT_ACCENT(0xE8, 0xC9, 0x7A);
const QColor CREAM(0xEC, 0xE5, 0xD2);
// The same colour as CREAM, but at alpha 160 of 255, so the background shows through.
const QColor MUTED(0xEC, 0xE5, 0xD2, 160);
const QColor OK_COLOUR(0xA3, 0xD9, 0xA5);
const QColor WARN_COLOUR(0xF5, 0xC1, 0x68);
const QColor FAIL_COLOUR(0xE0, 0x7A, 0x6B);

// One character per spinner frame. tick() and statusIcon() both wrap at 10, so a change in length
// has to be made in all three places.
const char16_t SPINNER[10] = {0x280B, 0x2819, 0x2839, 0x2838, 0x283C, 0x2834, 0x2826, 0x2827, 0x2807, 0x280F};

// The row columns follow from the card width: the source column starts at 580 - 40 - 110 = 430,
// which leaves 430 - 240 - 12 = 178 pixels for the detail text.
constexpr int DETAIL_LEFT = 240;
constexpr int SOURCE_WIDTH = 110;
constexpr int SOURCE_LEFT = LarkspanSplash::WIDTH - 40 - SOURCE_WIDTH;
constexpr int DETAIL_WIDTH = SOURCE_LEFT - DETAIL_LEFT - 12;

QFont sizedFont(int points) {
    QFont font;
    font.setPointSize(points);
    return font;
}

} // namespace

LarkspanSplash::LarkspanSplash(const QString &versionString, const QString &iconPath, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_version(versionString) {
    setAttribute(Qt::WA_TranslucentBackground, false);
    setFixedSize(WIDTH, HEIGHT);
    loadIcon(iconPath);
    m_animation.setInterval(60);
    connect(&m_animation, &QTimer::timeout, this, &LarkspanSplash::tick);
    m_animation.start();
    // Centres the card in the area left free by panels and taskbars. An area of 1920 by 1040 at
    // the origin has its centre at (959, 519), so the card goes to (669, 219). Without a primary
    // screen the position is left to the window system.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center().x() - WIDTH / 2, area.center().y() - HEIGHT / 2);
    }
}

void LarkspanSplash::loadIcon(const QString &iconPath) {
    QPixmap picture;
    // A given icon comes first; a missing or unreadable one falls through to the shipped sizes.
    if (!iconPath.isEmpty() && QFileInfo::exists(iconPath))
        picture = QPixmap::fromImage(readPngFile(iconPath));
    if (picture.isNull()) {
        const QDir icons(shippedIconsFolder());
        // Shown at 96 pixels: the smallest file above that decodes quickest.
        for (int size : {128, 192, 256, 512}) {
            const QString file = icons.filePath(QStringLiteral("icon-%1.png").arg(size));
            if (QFileInfo::exists(file))
                picture = QPixmap::fromImage(readPngFile(file));
            // A file that exists but does not decode leaves the picture null, so the loop tries
            // the next size.
            if (!picture.isNull())
                break;
        }
    }
    // If nothing was loaded, m_icon stays null and nameTop() moves the text up to 60. A 96 pixel
    // high icon puts it at 28 + 96 + 12 = 136.
    if (!picture.isNull())
        m_icon = picture.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Rows are painted in the order they are added, and a new row starts as "pending". Keys are not
// checked for duplicates; setCheck() would update only the first match.
void LarkspanSplash::addCheck(const QString &key, const QString &label) {
    Check check;
    check.key = key;
    check.label = label;
    m_checks.append(check);
    update();
}

// Replaces status, detail and source together, so an omitted detail or source clears the earlier
// text. A key without a row is ignored.
void LarkspanSplash::setCheck(const QString &key, const QString &status, const QString &detail, const QString &source) {
    for (Check &check : m_checks) {
        if (check.key == key) {
            check.status = status;
            check.detail = detail;
            check.source = source;
            update();
            return;
        }
    }
}

void LarkspanSplash::setDismissDelayRange(int minMs, int maxMs) {
    m_dismissMin = minMs;
    // Keeps the range from being reversed, which finish() relies on when it draws a random delay
    // from it.
    m_dismissMax = std::max(minMs, maxMs);
}

void LarkspanSplash::finish(std::function<void()> onDismiss) {
    setCheck(QStringLiteral("loading_complete"), QStringLiteral("ok"), QStringLiteral("Ready"), QString());
    m_onDismiss = std::move(onDismiss);
    // bounded() excludes its upper limit, so the + 1 makes m_dismissMax reachable and keeps the
    // range non-empty when both ends are equal: for 0 and 0 it draws from [0, 1), which gives 0.
    const int delay = int(QRandomGenerator::global()->bounded(m_dismissMin, m_dismissMax + 1));
    QTimer::singleShot(delay, this, &LarkspanSplash::dismiss);
}

void LarkspanSplash::dismiss() {
    m_animation.stop();
    // The callback is moved out and the member cleared before the call, so a second dismiss()
    // would find nothing to run. The window is hidden first, so the splash is gone before the
    // callback starts its work.
    std::function<void()> callback = std::move(m_onDismiss);
    m_onDismiss = nullptr;
    hide();
    if (callback)
        callback();
}

void LarkspanSplash::tick() {
    // At one tick every 60 ms the spinner turns once in 600 ms, and the bar, at 0.012 a tick,
    // needs about 84 ticks or 5 seconds for a sweep.
    m_spinner = (m_spinner + 1) % 10;
    m_barOffset = std::fmod(m_barOffset + 0.012, 1.0);
    update();
}

// The match is exact and case-sensitive; any other status, "pending" included, is drawn muted.
QColor LarkspanSplash::statusColor(const QString &status) {
    if (status == QLatin1String("ok")) return OK_COLOUR;
    if (status == QLatin1String("warn")) return WARN_COLOUR;
    if (status == QLatin1String("fail")) return FAIL_COLOUR;
    if (status == QLatin1String("checking")) return GILT_ACCENT;
    return MUTED;
}

QString LarkspanSplash::statusIcon(const QString &status, int spinnerFrame) {
    if (status == QLatin1String("ok")) return QString(QChar(0x2713));
    if (status == QLatin1String("warn")) return QStringLiteral("!");
    if (status == QLatin1String("fail")) return QString(QChar(0x2717));
    if (status == QLatin1String("checking")) return QString(QChar(SPINNER[spinnerFrame % 10]));
    return QString(QChar(0x2022));
}

QColor LarkspanSplash::sourceColor(const QString &source) {
    // Unlike the status, the source is compared without regard to case, so "Bundled" and "bundled"
    // get the same colour.
    const QString tag = source.toLower();
    if (tag == QLatin1String("bundled") || tag == QLatin1String("via set up"))
        return QColor(163, 217, 165, 200);
    if (tag == QLatin1String("system"))
        return QColor(232, 201, 122, 200);
    if (tag == QLatin1String("user-supplied") || tag == QLatin1String("user") || tag == QLatin1String("source build"))
        return QColor(245, 193, 104, 220);
    return MUTED;
}

QString LarkspanSplash::elidedDetail(const QString &detail) const {
    // Measures with the same 10 point font that paintEvent() uses for the detail; with another
    // size the cut would no longer fit the column.
    return QFontMetrics(sizedFont(10)).elidedText(detail, Qt::ElideRight, DETAIL_WIDTH);
}

void LarkspanSplash::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const int w = width();
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, w - 1, height() - 1), 14, 14);
    // Clips all later painting to the rounded card, so the background does not fill the corners.
    painter.setClipPath(outline);

    QRadialGradient background(QPointF(w / 2.0, -40), 0.9 * w);
    background.setColorAt(0, NAVY_LIGHT);
    background.setColorAt(0.6, NAVY_MID);
    background.setColorAt(1, NAVY_DARK);
    painter.fillRect(rect(), background);
    painter.setPen(QPen(QColor(217, 184, 115, 90), 1.2));
    painter.drawPath(outline);

    const int nameY = nameTop();
    if (!m_icon.isNull())
        painter.drawPixmap(w / 2 - m_icon.width() / 2, 28, m_icon);

    QFont nameFont(QStringLiteral("Georgia"), 22, QFont::Bold);
    painter.setFont(nameFont);
    // The gradient is vertical and starts at the text's own top, so the name keeps its shading
    // wherever nameTop() places it.
    QLinearGradient gilt(0, nameY, 0, nameY + 30);
    gilt.setColorAt(0, GILT_LIGHT);
    gilt.setColorAt(1, GILT_DARK);
    painter.setPen(QPen(QBrush(gilt), 1));
    painter.drawText(QRect(0, nameY, w, 40), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Larkspan"));

    painter.setFont(sizedFont(10));
    painter.setPen(CREAM);
    painter.drawText(QRect(0, nameY + 34, w, 20), Qt::AlignHCenter | Qt::AlignTop, m_version);

    // firstRowTop() repeats this 64, so both have to change together.
    const int dividerY = nameY + 64;
    painter.setPen(QPen(QColor(217, 184, 115, 60), 1));
    painter.drawLine(40, dividerY, w - 40, dividerY);

    const int barY = dividerY + BAR_GAP_ABOVE;
    const int trackWidth = w - 80;
    painter.fillRect(QRect(40, barY, trackWidth, 3), QColor(255, 255, 255, 28));
    const int sliderWidth = int(trackWidth * 0.3);
    // The slider enters from beyond the left end and leaves past the right. With a 500 pixel track
    // it is 150 wide: offset 0 puts it at 40 - 150 = -110, just before the track, and an offset
    // near 1 puts it close to 540, where the track ends.
    const int sliderLeft = 40 + int(m_barOffset * (trackWidth + sliderWidth)) - sliderWidth;
    QLinearGradient slider(sliderLeft, 0, sliderLeft + sliderWidth, 0);
    slider.setColorAt(0, QColor(232, 201, 122, 0));
    slider.setColorAt(0.5, GILT_ACCENT);
    slider.setColorAt(1, QColor(232, 201, 122, 0));
    painter.fillRect(QRect(sliderLeft, barY, sliderWidth, 3), slider);

    int rowTop = barY + LIST_TOP_OFFSET;
    for (const Check &check : m_checks) {
        QFont iconFont = sizedFont(10);
        iconFont.setBold(true);
        painter.setFont(iconFont);
        painter.setPen(statusColor(check.status));
        painter.drawText(QRect(56, rowTop, 28, ROW_HEIGHT), Qt::AlignLeft | Qt::AlignVCenter, statusIcon(check.status, m_spinner));
        painter.setFont(sizedFont(10));
        painter.setPen(CREAM);
        painter.drawText(QRect(86, rowTop, 154, ROW_HEIGHT), Qt::AlignLeft | Qt::AlignVCenter, check.label);
        // Only a failed check colours its detail text; a warning shows in the icon alone.
        painter.setPen(check.status == QLatin1String("fail") ? FAIL_COLOUR : MUTED);
        painter.drawText(QRect(DETAIL_LEFT, rowTop, DETAIL_WIDTH, ROW_HEIGHT), Qt::AlignLeft | Qt::AlignVCenter,
                         elidedDetail(check.detail));
        if (!check.source.isEmpty()) {
            QFont italic = sizedFont(10);
            italic.setItalic(true);
            painter.setFont(italic);
            painter.setPen(sourceColor(check.source));
            painter.drawText(QRect(SOURCE_LEFT, rowTop, SOURCE_WIDTH, ROW_HEIGHT), Qt::AlignRight | Qt::AlignVCenter, check.source);
        }
        rowTop += ROW_HEIGHT;
    }

    painter.setFont(sizedFont(8));
    painter.setPen(MUTED);
    painter.drawText(QRect(40, 0, w - 80, height() - 14), Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("larkspan.example.org"));
}

} // namespace larkspan
