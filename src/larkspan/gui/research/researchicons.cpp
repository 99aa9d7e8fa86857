/*
 * Paints the icons as vector shapes through a custom QIconEngine. ResearchIcons maps a kind name
 * or an action to a Shape, and iconOf() wraps an engine for it in a QIcon. When the icon is
 * needed, paint() sets up a centred 16-unit grid, the ink colour and the pen, then draw() adds the
 * shape in grid coordinates. The pixmap functions go through the same paint(), so there is one
 * drawing path. An engine's own state is just its shape, so a clone needs nothing else.
 */
#include "gui/research/researchicons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace larkspan {

namespace {

// Each value has its case in draw(), which has no default: a value without a case would paint
// nothing. One that stands for an item kind also needs a line in ResearchIcons::kind().
enum class Shape { Folder, Note, Image, Link, Quotation, Document, Rename, Remove, Unknown };

// Each shape is drawn on a 16 by 16 grid and scaled to the size asked for,
// so it stays sharp at every size and screen density.
class ResearchIconEngine : public QIconEngine {
public:
    explicit ResearchIconEngine(Shape shape) : m_shape(shape) {}

    QIconEngine *clone() const override { return new ResearchIconEngine(m_shape); }
    QString key() const override { return QStringLiteral("larkspanResearchIcon"); }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // A new QPixmap starts with undefined content, so it is cleared before the shape is
        // painted on it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // Renders at size times scale, then marks the pixmap with that ratio: 16 by 16 at scale 2
    // gives 32 by 32 pixels that still take up 16 by 16 on screen.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap = this->pixmap(size * scale, mode, state);
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        // draw() changes the transform, pen, brush and font without undoing them, so the caller's
        // painter state is saved here and restored at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const int side = std::min(rect.width(), rect.height());
        // Centres the largest square that fits: in a 32 by 20 rectangle the side is 20, the origin
        // moves right by 6 and one grid unit becomes 1.25 pixels.
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 16.0, side / 16.0);
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        const QColor ink = QApplication::palette().color(QPalette::WindowText);
        // The width is in grid units too, so the line is 1.1 pixels wide at size 16 and 2.2 at
        // size 32.
        QPen pen(ink, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        draw(*painter, ink);
        painter->restore();
    }

private:
    // The outline notes and documents share, with the top right corner cut from (10, 1.5) to (13,
    // 4.5); fold() draws the flap that fills the cut.
    static QPainterPath page() {
        QPainterPath path;
        path.moveTo(3, 1.5);
        path.lineTo(10, 1.5);
        path.lineTo(13, 4.5);
        path.lineTo(13, 14.5);
        path.lineTo(3, 14.5);
        path.closeSubpath();
        return path;
    }
    static void fold(QPainter &painter) {
        QPainterPath path;
        path.moveTo(10, 1.5);
        path.lineTo(10, 4.5);
        path.lineTo(13, 4.5);
        // QPainter fills an open path as if it were closed, so the brush is cleared to leave two
        // plain lines. It stays cleared for whatever the caller draws next.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }

    void draw(QPainter &painter, const QColor &ink) const {
        switch (m_shape) {
        case Shape::Folder: {
            QPainterPath path;
            path.moveTo(1.5, 3);
            path.lineTo(6, 3);
            path.lineTo(7.5, 4.8);
            path.lineTo(14.5, 4.8);
            path.lineTo(14.5, 13.5);
            path.lineTo(1.5, 13.5);
            path.closeSubpath();
            painter.setBrush(QColor(0xE3, 0xC9, 0x94));
            painter.drawPath(path);
            painter.drawLine(QPointF(1.5, 6.8), QPointF(14.5, 6.8));
            break;
        }
        case Shape::Note:
            painter.setBrush(QColor(0xFD, 0xF9, 0xEF));
            painter.drawPath(page());
            fold(painter);
            for (qreal y : {7.0, 9.5, 12.0})
                painter.drawLine(QPointF(5, y), QPointF(11, y));
            break;
        case Shape::Image: {
            painter.setBrush(QColor(0xDC, 0xEA, 0xF5));
            painter.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1, 1);
            QPainterPath hills;
            hills.moveTo(2.2, 12.8);
            hills.lineTo(6, 7.5);
            hills.lineTo(9, 11);
            hills.lineTo(11, 9);
            hills.lineTo(13.8, 12.8);
            hills.closeSubpath();
            painter.setBrush(QColor(0x7F, 0xA7, 0x7F));
            painter.drawPath(hills);
            painter.setBrush(QColor(0xE8, 0xB0, 0x4A));
            painter.drawEllipse(QPointF(11, 5.5), 1.4, 1.4);
            break;
        }
        case Shape::Link: {
            // Two pills on one axis, turned about the grid's centre. They span -7 to 1 and -1 to
            // 7, so they overlap by 2 units like chain links; the radius of 2.4 is half their
            // height, which makes the ends fully round.
            painter.translate(8, 8);
            painter.rotate(-45);
            QPen pen = painter.pen();
            pen.setWidthF(1.6);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(-7, -2.4, 8, 4.8), 2.4, 2.4);
            painter.drawRoundedRect(QRectF(-1, -2.4, 8, 4.8), 2.4, 2.4);
            break;
        }
        case Shape::Quotation: {
            QPainterPath bubble;
            bubble.addRoundedRect(QRectF(1.5, 2, 13, 9.5), 3, 3);
            QPainterPath tail;
            tail.moveTo(4.5, 11);
            tail.lineTo(4, 14.5);
            tail.lineTo(8.5, 11);
            tail.closeSubpath();
            painter.setBrush(QColor(0xF0, 0xDF, 0xC0));
            // The tail starts at y 11, inside the bubble that ends at 11.5. Uniting the two paths
            // removes the outlines that would otherwise cross the joint.
            painter.drawPath(bubble.united(tail));
            painter.setBrush(ink);
            for (qreal x : {5.8, 10.0}) {
                painter.drawEllipse(QPointF(x, 6), 1.2, 1.2);
                painter.drawLine(QPointF(x + 1.1, 6.3), QPointF(x - 0.4, 9));
            }
            break;
        }
        case Shape::Document: {
            painter.setBrush(QColor(0xF8, 0xEA, 0xD0));
            painter.drawPath(page());
            fold(painter);
            for (qreal y : {8.0, 10.5})
                painter.drawLine(QPointF(5, y), QPointF(11, y));
            // A paper clip over the top edge.
            painter.setBrush(Qt::NoBrush);
            QPainterPath clip;
            clip.moveTo(6.5, 6);
            clip.lineTo(6.5, 1.8);
            // The arc's box is centred on y 1.8, so it starts at (6.5, 1.8), where the line above
            // ended, and goes over the top to (4, 1.8).
            clip.arcTo(QRectF(4, 0.5, 2.5, 2.6), 0, 180);
            clip.lineTo(4, 5);
            painter.drawPath(clip);
            break;
        }
        case Shape::Rename: {
            // The pencil is drawn upright around the origin with its tip at (0, 6.8); the turn by
            // 45 degrees puts that tip near (3.2, 12.8), at the lower left.
            painter.translate(8, 8);
            painter.rotate(45);
            painter.setBrush(QColor(0xE8, 0xB0, 0x4A));
            painter.drawRect(QRectF(-1.8, -6.5, 3.6, 9.5));
            QPainterPath tip;
            tip.moveTo(-1.8, 3);
            tip.lineTo(1.8, 3);
            tip.lineTo(0, 6.8);
            tip.closeSubpath();
            painter.setBrush(QColor(0xF0, 0xDF, 0xC0));
            painter.drawPath(tip);
            painter.drawLine(QPointF(-1.8, -4.5), QPointF(1.8, -4.5));
            break;
        }
        case Shape::Remove: {
            // A pen of its own keeps the cross red whatever the palette's text colour is; the
            // fading of a disabled icon still applies.
            QPen pen(QColor(0xB0, 0x3A, 0x2E), 2.2, Qt::SolidLine, Qt::RoundCap);
            painter.setPen(pen);
            painter.drawLine(QPointF(4, 4), QPointF(12, 12));
            painter.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
        }
        case Shape::Unknown: {
            QFont font = painter.font();
            // Grid units again, not screen pixels: at icon size 32 the painter's scale turns 13
            // into 26.
            font.setPixelSize(13);
            font.setBold(true);
            painter.setFont(font);
            painter.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        }
    }

    Shape m_shape;
};

// The QIcon takes ownership of the engine and deletes it.
QIcon iconOf(Shape shape) { return QIcon(new ResearchIconEngine(shape)); }

} // namespace

// The comparison is exact and case-sensitive, so "Note" gets the question mark just as an empty
// string does.
QIcon ResearchIcons::kind(const QString &kind) {
    if (kind == QLatin1String("folder"))
        return iconOf(Shape::Folder);
    if (kind == QLatin1String("note"))
        return iconOf(Shape::Note);
    if (kind == QLatin1String("image"))
        return iconOf(Shape::Image);
    if (kind == QLatin1String("link"))
        return iconOf(Shape::Link);
    if (kind == QLatin1String("quotation"))
        return iconOf(Shape::Quotation);
    if (kind == QLatin1String("document"))
        return iconOf(Shape::Document);
    return iconOf(Shape::Unknown);
}

QIcon ResearchIcons::rename() { return iconOf(Shape::Rename); }

QIcon ResearchIcons::remove() { return iconOf(Shape::Remove); }

} // namespace larkspan
