/*
 * Shows the selected card's title, description, word count and status under a colour strip, and
 * reports the description when its editor loses focus. The panel is either empty, with a prompt
 * and a read-only editor, or populated and editable; populate() and clear() switch between the
 * two. It saves nothing itself: the edited text leaves through a signal. Colours for dark or light
 * are chosen once, at construction, while fonts follow setScale().
 */
#include "gui/planning/corkboarddetailpanel.h"

#include "gui/planning/corkboardcard.h"
#include "gui/planning/corkboarddescriptionedit.h"
#include "gui/planning/corkboardmetrics.h"
#include "services/planning/corkboardtext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace larkspan {

namespace {

const QString EMPTY_TITLE = QStringLiteral("Select a card to see details");

// The locale is fixed so that 12345 reads "12,345" whatever the system's own settings are.
QString grouped(qsizetype value) {
    static const QLocale grouping(QLocale::English, QLocale::UnitedStates);
    return grouping.toString(qlonglong(value));
}

} // namespace

CorkboardDetailPanel::CorkboardDetailPanel(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("corkboardDetailPanel"));
    m_dark = CorkboardMetrics::paletteIsDark();
    m_background = m_dark ? QStringLiteral("#4a4530") : QStringLiteral("#fffde7");
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setMinimumHeight(80);

    // The outer layout has no margins, so the strip runs from edge to edge; the body below it
    // brings its own margins and takes the remaining height.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_strip = new QFrame(this);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setFixedHeight(10);
    m_strip->hide();
    outer->addWidget(m_strip);

    auto *body = new QWidget(this);
    body->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *box = new QVBoxLayout(body);
    box->setContentsMargins(14, 10, 14, 10);
    box->setSpacing(6);
    outer->addWidget(body, 1);

    m_title = new QLabel(EMPTY_TITLE, body);
    m_title->setObjectName(QStringLiteral("corkboardDetailTitle"));
    // Titles are stored text: shown as typed, never as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                               .arg(m_dark ? QStringLiteral("#e8e8e8") : QStringLiteral("#333")));
    box->addWidget(m_title);
    m_editor = new CorkboardDescriptionEdit(body);
    m_editor->setObjectName(QStringLiteral("corkboardDescriptionEdit"));
    m_editor->setPlaceholderText(QStringLiteral("Description\u2026"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setStyleSheet(QStringLiteral("background: transparent; border: none; color: %1;")
                                .arg(m_dark ? QStringLiteral("#cccccc") : QStringLiteral("#555")));
    // Nothing can be typed until populate() has put a card's text here.
    m_editor->setReadOnly(true);
    box->addWidget(m_editor, 1);
    auto *row = new QHBoxLayout;
    m_count = new QLabel(body);
    m_count->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                               .arg(m_dark ? QStringLiteral("#bbbbbb") : QStringLiteral("#777")));
    row->addWidget(m_count);
    row->addStretch();
    m_status = new QLabel(body);
    m_status->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-style: italic;")
                                .arg(m_dark ? QStringLiteral("#aaaaaa") : QStringLiteral("#888")));
    row->addWidget(m_status);
    box->addLayout(row);

    // Sent at each focus loss, whether or not the text changed, so the receiver has to compare if
    // it wants to act on real edits only.
    connect(m_editor, &CorkboardDescriptionEdit::focusLost, this,
            [this] { emit descriptionEdited(m_editor->toPlainText()); });
    applyStyle();
    setScale(1.0);
}

// Style sheets write a namespace's "::" as "--". The plain QFrame selector also reaches the labels
// and the editor, which derive from QFrame; that is why they set a transparent background of their
// own.
void CorkboardDetailPanel::applyStyle() {
    setStyleSheet(QStringLiteral("larkspan--CorkboardDetailPanel, QFrame { background: %1; } QFrame QFrame { border: none; }")
                      .arg(m_background));
}

// Stored HTML is reduced to plain text before it enters the editor, and the same stripped text is
// kept in m_populated as the state before any typing.
void CorkboardDetailPanel::populate(const QString &title, const QString &description, qsizetype wordCount,
                                    const QString &status, const QString &colour, int wordTarget) {
    m_title->setText(title.isEmpty() ? QStringLiteral("Untitled") : title);
    m_editor->setReadOnly(false);
    m_populated = CorkboardText::stripHtml(description);
    m_editor->setPlainText(m_populated);
    // With a target, 1200 of 2000 reads "1,200 / 2,000 words". A target of zero or less counts as
    // none, and then 1 reads "1 word" and 0 reads "0 words".
    if (wordTarget > 0)
        m_count->setText(grouped(wordCount) + QStringLiteral(" / ") + grouped(wordTarget) + QStringLiteral(" words"));
    else
        m_count->setText(grouped(wordCount) + (wordCount == 1 ? QStringLiteral(" word") : QStringLiteral(" words")));
    updateStatus(status);
    updateColor(colour);
}

// The editor is locked as well as emptied, since there is no card left for typed text to belong
// to. The background stays the one last set.
void CorkboardDetailPanel::clear() {
    m_title->setText(EMPTY_TITLE);
    m_editor->setReadOnly(true);
    m_populated.clear();
    m_editor->clear();
    m_count->clear();
    m_status->clear();
    m_strip->hide();
    applyStyle();
}

void CorkboardDetailPanel::updateStatus(const QString &status) { m_status->setText(CorkboardCard::statusLabel(status)); }

// A colour that colourOf() turns into an empty string hides the strip, so a card without one does
// not keep the strip of the card shown before.
void CorkboardDetailPanel::updateColor(const QString &colour) {
    const QString value = CorkboardCard::colourOf(colour);
    if (value.isEmpty()) {
        m_strip->hide();
        return;
    }
    m_strip->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(value));
    m_strip->show();
}

QString CorkboardDetailPanel::currentDescription() const { return m_editor->toPlainText(); }

bool CorkboardDetailPanel::isDescriptionFocused() const { return m_editor->hasFocus(); }

// The colour is kept in m_background, so later calls of applyStyle(), such as the one in clear(),
// put the same one back.
void CorkboardDetailPanel::setBackground(const QString &colour) {
    m_background = colour;
    applyStyle();
}

// Each font starts from the panel's own, so repeated calls do not build on earlier sizes.
void CorkboardDetailPanel::setScale(double scale) {
    const CorkboardMetrics metrics = CorkboardMetrics::forZoom(scale);
    QFont title = font();
    title.setPointSize(metrics.detailTitlePt);
    title.setBold(true);
    m_title->setFont(title);
    QFont text = font();
    text.setPointSize(metrics.detailTextPt);
    m_editor->setFont(text);
    QFont meta = font();
    meta.setPointSize(metrics.detailMetaPt);
    m_count->setFont(meta);
    // Set after the count has taken its copy of the font, so only the status is italic.
    meta.setItalic(true);
    m_status->setFont(meta);
}

QString CorkboardDetailPanel::titleText() const { return m_title->text(); }
QString CorkboardDetailPanel::countText() const { return m_count->text(); }
QString CorkboardDetailPanel::statusText() const { return m_status->text(); }

} // namespace larkspan
