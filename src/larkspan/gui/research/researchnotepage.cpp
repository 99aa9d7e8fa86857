/*
 * Edits the body of one note and carries its text both ways: fillContent puts a record's bodyMd
 * into the editor, and addContentChanges copies the editor's text into an update. The constructor
 * must set m_body before either runs, since neither checks it for null.
 */
#include "gui/research/researchnotepage.h"

#include "gui/research/researchdetaillook.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace larkspan {

ResearchNotePage::ResearchNotePage(ResearchPageHost &host, QWidget *parent)
    : ResearchLeafPage(host, QStringLiteral("note"), QStringLiteral("NOTE"), parent) {
    auto *mat = new QFrame(this);
    mat->setObjectName(QStringLiteral("researchNoteMat"));
    auto *shadow = new QGraphicsDropShadowEffect(mat);
    shadow->setBlurRadius(22);
    shadow->setOffset(3, 4);
    shadow->setColor(QColor(0, 0, 0, 150));
    mat->setGraphicsEffect(shadow);
    auto *matLayout = new QVBoxLayout(mat);
    matLayout->setContentsMargins(0, 0, 0, 0);
    m_body = makeTextField(QStringLiteral("researchNoteBody"), QStringLiteral("Note body.  Markdown supported."),
                           QStringLiteral("background: transparent; border: none; padding: 20px 40px 20px 28px; "
                                          "font-family: %1; font-size: 15px;")
                               .arg(QString::fromLatin1(ResearchDetailLook::SERIF_STACK)));
    m_body->setFrameShape(QFrame::NoFrame);
    matLayout->addWidget(m_body);
    auto *row = new QHBoxLayout;
    // The gap right and below lies on the sides towards which the shadow is offset, 3 across and 4
    // down, so it has room to show there.
    row->setContentsMargins(0, 0, 12, 12);
    row->addWidget(mat);
    // The stretch of 1 gives the mat the spare height of the page.
    content()->addLayout(row, 1);
}

void ResearchNotePage::fillContent(const ResearchItem &record) { m_body->setPlainText(text(record.bodyMd)); }

void ResearchNotePage::addContentChanges(ResearchItemUpdate &update) const { update.bodyMd = m_body->toPlainText(); }

} // namespace larkspan
