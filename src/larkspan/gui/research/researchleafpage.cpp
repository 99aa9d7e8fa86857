/*
 * Builds the frame the research leaf pages share: a header with kind, title and description, an
 * empty content layout for the specific page, and a footer with the source. fill() loads a record
 * into the fields without setting off a save. Edits then lead to saveRequested, at once when a
 * line edit finishes or after a typing pause for text fields. The page does not write to a store
 * here: changes() gathers what to write, and wasSaved() tells the page what was written.
 * m_filledTitle links these three, as the title last loaded or saved.
 */
#include "gui/research/researchleafpage.h"

#include "gui/research/researchdetaillook.h"
#include "gui/research/researchpagehost.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace larkspan {

ResearchLeafPage::ResearchLeafPage(ResearchPageHost &host, const QString &kind, const QString &kindLabel,
                                   QWidget *parent)
    : QWidget(parent), m_host(host), m_kind(kind) {
    setObjectName(QStringLiteral("researchLeafPage"));
    // A plain widget paints a style sheet's background only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("researchLeafHeader"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    headerLayout->setSpacing(6);
    auto *kindRow = new QHBoxLayout;
    auto *glyph = new QLabel(header);
    glyph->setPixmap(ResearchDetailLook::kindPixmap(kind, 16));
    glyph->setObjectName(QStringLiteral("researchLeafKindGlyph"));
    auto *label = new QLabel(kindLabel, header);
    label->setObjectName(QStringLiteral("researchLeafKind"));
    kindRow->addWidget(glyph);
    kindRow->addWidget(label);
    kindRow->addStretch(1);
    headerLayout->addLayout(kindRow);
    m_title = new QLineEdit(header);
    m_title->setObjectName(QStringLiteral("researchLeafTitle"));
    m_title->setPlaceholderText(QStringLiteral("Title"));
    headerLayout->addWidget(m_title);
    m_description = new QLineEdit(header);
    m_description->setObjectName(QStringLiteral("researchLeafDescription"));
    m_description->setPlaceholderText(QStringLiteral("One-line description"));
    headerLayout->addWidget(m_description);
    layout->addWidget(header);

    // Takes all the spare height between header and footer.
    m_content = new QVBoxLayout;
    m_content->setContentsMargins(4, 4, 4, 4);
    m_content->setSpacing(8);
    layout->addLayout(m_content, 1);

    auto *footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("researchLeafFooter"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 8, 16, 8);
    footerLayout->setSpacing(10);
    auto *sourceLabel = new QLabel(QStringLiteral("SOURCE"), footer);
    sourceLabel->setObjectName(QStringLiteral("researchLeafSourceLabel"));
    m_source = new QLineEdit(footer);
    m_source->setObjectName(QStringLiteral("researchLeafSource"));
    m_source->setPlaceholderText(QStringLiteral("Attribution (author, work, page \u2014 optional)"));
    footerLayout->addWidget(sourceLabel);
    footerLayout->addWidget(m_source, 1);
    layout->addWidget(footer);

    saveOnFinish(m_title);
    saveOnFinish(m_description);
    saveOnFinish(m_source);

    // Multi-line fields have no edit that finishes: they are written once
    // the author stops typing, as the content editor's text is.
    m_typingPause = new QTimer(this);
    m_typingPause->setObjectName(QStringLiteral("researchTypingPause"));
    m_typingPause->setSingleShot(true);
    m_typingPause->setInterval(TYPING_PAUSE_MS);
    connect(m_typingPause, &QTimer::timeout, this, &ResearchLeafPage::saveRequested);
}

// editingFinished comes on Enter and on loss of focus, so a save can be requested more than once
// for the same text.
void ResearchLeafPage::saveOnFinish(QLineEdit *field) {
    connect(field, &QLineEdit::editingFinished, this, &ResearchLeafPage::saveRequested);
}

// Makes a multi-line field whose edits are saved after the typing pause. The caller has to place
// it in a layout.
QPlainTextEdit *ResearchLeafPage::makeTextField(const QString &objectName, const QString &placeholder,
                                                const QString &look) {
    auto *field = new QPlainTextEdit(this);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    // The name serves as the style sheet's id selector, so the look applies to this field alone
    // and the name must be valid as a selector.
    field->setStyleSheet(QStringLiteral("QPlainTextEdit#%1 { %2 }").arg(objectName, look) +
                         ResearchDetailLook::scrollBarQss(objectName));
    // Each change restarts the single-shot timer, so the save is requested once typing has stopped
    // for the whole interval. Text put into a read-only field is not the author's and starts
    // nothing.
    connect(field, &QPlainTextEdit::textChanged, this, [this, field] {
        if (!field->isReadOnly())
            m_typingPause->start();
    });
    return field;
}

QString ResearchLeafPage::descriptionOf(const ResearchItem &record) const { return text(record.description); }

void ResearchLeafPage::fill(const ResearchItem &record) {
    // Filling must not look like the author's edit.
    const QList<QWidget *> fields = findChildren<QWidget *>();
    // Held through shared pointers because a QSignalBlocker cannot be copied into a list. They
    // stay in force until fill() returns, so they also cover fillContent() and the line and text
    // fields a specific page has added.
    QList<std::shared_ptr<QSignalBlocker>> blockers;
    for (QWidget *field : fields)
        if (qobject_cast<QLineEdit *>(field) || qobject_cast<QPlainTextEdit *>(field))
            blockers.append(std::make_shared<QSignalBlocker>(field));
    m_filledTitle = record.title;
    m_title->setText(m_filledTitle);
    m_description->setText(descriptionOf(record));
    m_source->setText(text(record.sourceCitation));
    fillContent(record);
    // Ends a pause begun by typing before the fill; its timeout would otherwise request a save for
    // the newly loaded record. Earlier text that must be kept has to be collected before fill()
    // replaces it.
    m_typingPause->stop();
}

// Takes the title from what was written, not from the field. After "Map" is changed to "Harbour"
// and saved, the next changes() leaves the title out; if the field has moved on to "Harbour wall",
// it still counts as changed.
void ResearchLeafPage::wasSaved(const ResearchItemUpdate &written) {
    m_typingPause->stop();
    if (written.title)
        m_filledTitle = *written.title;
}

// Description and source are set on every call, even when untouched; the title is the one field
// here compared with its loaded value.
ResearchItemUpdate ResearchLeafPage::changes() const {
    ResearchItemUpdate update;
    // A title the author left alone is not written back: a rename in the
    // tree may have replaced it meanwhile.
    if (m_title->text() != m_filledTitle)
        update.title = m_title->text();
    update.description = m_description->text();
    update.sourceCitation = m_source->text();
    // Runs last, so a specific page can add its own fields and also replace what was set above.
    addContentChanges(update);
    return update;
}

} // namespace larkspan
