#pragma once

#include "gui/research/researchleafpage.h"

namespace larkspan {

// The page of a research quotation: the excerpt between large quotation
// marks, and the author's commentary.
class ResearchQuotationPage : public ResearchLeafPage {
    Q_OBJECT
public:
    ResearchQuotationPage(ResearchPageHost &host, QWidget *parent);
    QPlainTextEdit *excerpt() const { return m_excerpt; }
    QPlainTextEdit *commentary() const { return m_commentary; }

protected:
    void fillContent(const ResearchItem &record) override;
    void addContentChanges(ResearchItemUpdate &update) const override;

private:
    QPlainTextEdit *m_excerpt = nullptr;
    QPlainTextEdit *m_commentary = nullptr;
};

} // namespace larkspan
