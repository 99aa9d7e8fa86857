/*
 * Edits a quotation as two separate texts, the excerpt framed by large marks and the commentary
 * below it. fillContent loads both editors from a record and addContentChanges writes both back,
 * so the pairing of editor and record field must stay the same in the two methods.
 */
#include "gui/research/researchquotationpage.h"

#include "gui/research/researchdetaillook.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace larkspan {

namespace {

QLabel *quoteMark(const QString &mark, QWidget *parent) {
    auto *label = new QLabel(mark, parent);
    label->setObjectName(QStringLiteral("researchQuoteMark"));
    label->setMinimumHeight(72);
    // The colour is looked up once and becomes part of a finished style string, so a label already
    // built keeps it until a new style is set.
    label->setStyleSheet(QStringLiteral("color: %1; font-family: %2; font-size: 48pt; font-weight: 700; "
                                        "background: transparent;")
                             .arg(ResearchDetailLook::colour(QStringLiteral("border")),
                                  QString::fromLatin1(ResearchDetailLook::SERIF_STACK)));
    return label;
}

QString notesLook() {
    return QStringLiteral("background: %1; border: 1px solid %2; border-radius: 4px; padding: 10px 24px 10px 14px; "
                          "font-family: %3; font-size: 13px;")
        .arg(ResearchDetailLook::colour(QStringLiteral("surface_white")),
             ResearchDetailLook::colour(QStringLiteral("border")), QString::fromLatin1(ResearchDetailLook::SERIF_STACK));
}

} // namespace

ResearchQuotationPage::ResearchQuotationPage(ResearchPageHost &host, QWidget *parent)
    : ResearchLeafPage(host, QStringLiteral("quotation"), QStringLiteral("QUOTATION"), parent) {
    auto *pull = new QFrame(this);
    pull->setObjectName(QStringLiteral("researchQuotePull"));
    auto *grid = new QGridLayout(pull);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(quoteMark(QStringLiteral("\u201C"), pull), 0, 0, Qt::AlignTop | Qt::AlignLeft);
    m_excerpt = makeTextField(QStringLiteral("researchQuoteExcerpt"),
                              QStringLiteral("The excerpt or passage you want to keep."),
                              QStringLiteral("background: transparent; border: none; color: %1; font-family: %2; "
                                             "font-size: 17px; font-style: italic; padding: 6px 40px 6px 40px;")
                                  .arg(ResearchDetailLook::colour(QStringLiteral("text")),
                                       QString::fromLatin1(ResearchDetailLook::SERIF_STACK)));
    m_excerpt->setFrameShape(QFrame::NoFrame);
    m_excerpt->setMinimumHeight(120);
    m_excerpt->setMaximumHeight(260);
    // The excerpt spans both columns, while the opening mark sits in column 0 above it and the
    // closing mark in column 1 below it.
    grid->addWidget(m_excerpt, 1, 0, 1, 2);
    grid->addWidget(quoteMark(QStringLiteral("\u201D"), pull), 2, 1, Qt::AlignBottom | Qt::AlignRight);
    grid->setColumnStretch(0, 0);
    // Column 1 takes the spare width, which lets the right-aligned closing mark reach the far edge
    // of the frame.
    grid->setColumnStretch(1, 1);
    content()->addWidget(pull);
    content()->addSpacing(12);
    auto *label = new QLabel(QStringLiteral("COMMENTARY"), this);
    label->setObjectName(QStringLiteral("researchLeafKind"));
    content()->addWidget(label);
    m_commentary = makeTextField(QStringLiteral("researchQuoteBody"),
                                 QStringLiteral("Optional commentary \u2014 why this passage matters, context."),
                                 notesLook());
    // The commentary gets the spare height. The excerpt has none to claim, being held between 120
    // and 260 pixels, and longer passages scroll.
    content()->addWidget(m_commentary, 1);
}

void ResearchQuotationPage::fillContent(const ResearchItem &record) {
    m_excerpt->setPlainText(text(record.excerptText));
    // The commentary is stored in bodyMd, the field that holds the whole text of a note; the
    // quoted passage has excerptText to itself.
    m_commentary->setPlainText(text(record.bodyMd));
}

void ResearchQuotationPage::addContentChanges(ResearchItemUpdate &update) const {
    update.excerptText = m_excerpt->toPlainText();
    update.bodyMd = m_commentary->toPlainText();
}

} // namespace larkspan
