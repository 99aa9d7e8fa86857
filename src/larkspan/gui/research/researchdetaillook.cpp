/*
 * Gives the research pages their glyphs, colours and wordings by passing each question on to
 * ResearchLook or ResearchIcons, and adds ways to show foreign text unformatted. The palette is
 * fetched anew at each call, so a style text built here keeps the colours of that moment and has
 * to be built again to follow another palette.
 */
#include "gui/research/researchdetaillook.h"

#include "gui/research/researchicons.h"
#include "gui/research/researchlook.h"

#include <QLabel>
#include <QPixmap>
#include <QTextDocument>

namespace larkspan {

QString ResearchDetailLook::kindGlyph(const QString &kind) { return ResearchLook::kindPrefix(kind); }

QPixmap ResearchDetailLook::kindPixmap(const QString &kind, int size) {
    return ResearchIcons::kind(kind).pixmap(size, size);
}

QString ResearchDetailLook::documentGlyph(const QString &mimeType) { return ResearchLook::documentGlyphForMime(mimeType); }

QString ResearchDetailLook::colour(const QString &key) { return ResearchLook::getPalette().value(key); }

// The rules stand twice because QPlainTextEdit does not derive from QTextEdit, so one type
// selector would miss the other. All three values go in with one arg() call, which does not search
// inserted text for further place markers. The zero heights take away the arrow buttons.
QString ResearchDetailLook::scrollBarQss(const QString &objectName) {
    return QStringLiteral("QTextEdit#%1 QScrollBar:vertical, QPlainTextEdit#%1 QScrollBar:vertical { width: 8px; "
                          "background: transparent; margin: 4px 0 4px 0; }"
                          "QTextEdit#%1 QScrollBar::handle:vertical, QPlainTextEdit#%1 QScrollBar::handle:vertical "
                          "{ background: %2; border-radius: 4px; min-height: 24px; }"
                          "QTextEdit#%1 QScrollBar::handle:vertical:hover, QPlainTextEdit#%1 "
                          "QScrollBar::handle:vertical:hover { background: %3; }"
                          "QTextEdit#%1 QScrollBar::add-line:vertical, QTextEdit#%1 QScrollBar::sub-line:vertical, "
                          "QPlainTextEdit#%1 QScrollBar::add-line:vertical, QPlainTextEdit#%1 "
                          "QScrollBar::sub-line:vertical { height: 0; }"
                          "QTextEdit#%1 QScrollBar::add-page:vertical, QTextEdit#%1 QScrollBar::sub-page:vertical, "
                          "QPlainTextEdit#%1 QScrollBar::add-page:vertical, QPlainTextEdit#%1 "
                          "QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(objectName, colour(QStringLiteral("border")), colour(QStringLiteral("border_strong")));
}

// A QLabel starts out guessing the format from its text, so the format is set before the text goes
// in.
QLabel *ResearchDetailLook::plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// A tool tip has no format setting, so text that looks like markup is escaped into HTML that
// displays it: "<b>x</b>" appears with its brackets. WhiteSpacePre keeps line breaks and runs of
// spaces.
QString ResearchDetailLook::plainToolTip(const QString &text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

QString ResearchDetailLook::styleSheet() { return ResearchLook::researchQss(ResearchLook::getPalette()); }

QString ResearchDetailLook::formatByteSize(qint64 bytes) { return ResearchLook::formatByteSize(bytes); }

QString ResearchDetailLook::orientationFrom(qint64 width, qint64 height) {
    return ResearchLook::orientationFrom(width, height);
}

QString ResearchDetailLook::friendlyMime(const QString &mimeType) { return ResearchLook::friendlyMime(mimeType); }

QString ResearchDetailLook::friendlyDatetime(const QString &timestamp) {
    return ResearchLook::friendlyDatetime(timestamp);
}

} // namespace larkspan
