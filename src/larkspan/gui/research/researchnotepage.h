#pragma once

#include "gui/research/researchleafpage.h"

namespace larkspan {

// The page of a research note: its body of plain (Markdown) text on a mat.
class ResearchNotePage : public ResearchLeafPage {
    Q_OBJECT
public:
    ResearchNotePage(ResearchPageHost &host, QWidget *parent);
    QPlainTextEdit *body() const { return m_body; }

protected:
    void fillContent(const ResearchItem &record) override;
    void addContentChanges(ResearchItemUpdate &update) const override;

private:
    QPlainTextEdit *m_body = nullptr;
};

} // namespace larkspan
