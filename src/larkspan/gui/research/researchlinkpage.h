#pragma once

#include "gui/research/researchleafpage.h"

#include <QPointer>

class QLabel;
class QPushButton;

namespace larkspan {

class LinkPreview;
class ResearchWork;

// The page of a research link: a preview card (picture, page title, site
// and description) filled by fetching the page, the author's notes, the
// address and the page's reader text. The fetch and "Open in browser…"
// happen here; a fetch writes the item at once.
class ResearchLinkPage : public ResearchLeafPage {
    Q_OBJECT
public:
    ResearchLinkPage(ResearchPageHost &host, QWidget *parent);

    QLineEdit *urlField() const { return m_url; }
    QLineEdit *pageTitleField() const { return m_pageTitle; }
    QLabel *siteLabel() const { return m_site; }
    QLabel *descriptionLabel() const { return m_cardDescription; }
    QLabel *heroLabel() const { return m_hero; }
    QPlainTextEdit *notes() const { return m_notes; }
    QPlainTextEdit *pageText() const { return m_pageText; }
    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *openButton() const { return m_open; }

    // Fetches the page on a worker under a "Fetching…" box with Cancel; the
    // item is written once the page is in, and not at all when cancelled.
    void fetchPreview();
    bool isFetching() const { return !m_fetch.isNull(); }
    void openInBrowser();

protected:
    void fillContent(const ResearchItem &record) override;
    void addContentChanges(ResearchItemUpdate &update) const override;
    QString descriptionOf(const ResearchItem &record) const override;

private:
    void renderCard(const ResearchItem &record, const QString &siteName);
    void showFetchedPreview(const LinkPreview &preview, const QString &itemId, const QString &manuscriptId,
                            bool wantPicture);

    QLabel *m_hero = nullptr;
    QLineEdit *m_pageTitle = nullptr;
    QLabel *m_site = nullptr;
    QLabel *m_cardDescription = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_open = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QLineEdit *m_url = nullptr;
    QPlainTextEdit *m_pageText = nullptr;
    QPointer<ResearchWork> m_fetch;
};

} // namespace larkspan
