/*
 * Builds and runs the page of a saved web link. Loading goes through fillContent and renderCard;
 * saving reads the editable fields back through addContentChanges. fetchPreview loads the typed
 * address as background work, then hands the result to showFetchedPreview, which writes it to the
 * store and redraws the card from the record as stored. The item id taken when the fetch starts
 * ties these two steps together: a result for an item that is no longer loaded is dropped.
 * openInBrowser stands apart and stores nothing.
 */
#include "gui/research/researchlinkpage.h"

#include "gui/common/userprompts.h"
#include "gui/research/researchdetaillook.h"
#include "gui/research/researchpagehost.h"
#include "gui/research/researchwork.h"
#include "services/images/imageservice.h"
#include "services/research/linkpreview.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/guardedhttpget.h"
#include "utils/stderrlog.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QUrl>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The widget takes ownership of the effect and holds one at a time, so a second call on the same
// widget would replace the first shadow.
void archivalShadow(QWidget *widget) {
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(22);
    shadow->setOffset(3, 4);
    shadow->setColor(QColor(0, 0, 0, 150));
    widget->setGraphicsEffect(shadow);
}

// Builds the string anew on each call, so a caller gets the colour as it is looked up at that
// moment.
QString muted() {
    return QStringLiteral("color: %1; font-style: italic;").arg(ResearchDetailLook::colour(QStringLiteral("text_muted")));
}

const QString NO_PICTURE = QStringLiteral("(no preview\nimage)");

} // namespace

// Builds the widgets from top to bottom: card and notes side by side, the address strip, then the
// page text. Most object names set here are selectors in the research style sheet
// (ResearchLook::researchQss), so renaming one drops its styling without any error.
ResearchLinkPage::ResearchLinkPage(ResearchPageHost &host, QWidget *parent)
    : ResearchLeafPage(host, QStringLiteral("link"), QStringLiteral("LINK"), parent) {
    const QString serif = QString::fromLatin1(ResearchDetailLook::SERIF_STACK);
    auto *cardRow = new QHBoxLayout;
    // The 12 pixels at the right and bottom leave room for the card's shadow, which is offset that
    // way and drawn outside the card's own rectangle.
    cardRow->setContentsMargins(0, 0, 12, 12);
    cardRow->setSpacing(18);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("researchLinkCard"));
    card->setMinimumSize(360, 220);
    archivalShadow(card);
    auto *cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 20, 16);
    cardLayout->setSpacing(18);
    auto *heroFrame = new QFrame(card);
    heroFrame->setObjectName(QStringLiteral("researchLinkHero"));
    // With the 1-pixel layout margins below, this leaves 198 x 148 for the picture, the size
    // renderCard scales to. Change the three together.
    heroFrame->setFixedSize(200, 150);
    auto *heroLayout = new QVBoxLayout(heroFrame);
    heroLayout->setContentsMargins(1, 1, 1, 1);
    m_hero = ResearchDetailLook::plainLabel(NO_PICTURE, heroFrame);
    m_hero->setObjectName(QStringLiteral("researchLinkHeroPicture"));
    m_hero->setAlignment(Qt::AlignCenter);
    // The sheet has no rule for this object name, so the label carries its own look.
    m_hero->setStyleSheet(QStringLiteral("background: %1; %2")
                              .arg(ResearchDetailLook::colour(QStringLiteral("surface_white")), muted()));
    heroLayout->addWidget(m_hero);
    cardLayout->addWidget(heroFrame, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    m_pageTitle = new QLineEdit(card);
    m_pageTitle->setObjectName(QStringLiteral("researchLinkCardTitle"));
    m_pageTitle->setPlaceholderText(QStringLiteral("Page title \u2014 auto-filled after fetch"));
    // The hint is the only label the field has: never cut it short.
    QStyleOptionFrame frameOption;
    // The style needs the widget's state and font to work out its frame, so the option is filled
    // from the field itself.
    frameOption.initFrom(m_pageTitle);
    const QSize hint(m_pageTitle->fontMetrics().horizontalAdvance(m_pageTitle->placeholderText()) + 12,
                     m_pageTitle->sizeHint().height());
    // The style adds its frame to the text width plus 12 pixels of slack. Only the resulting width
    // is used; the height in the hint just completes the size.
    m_pageTitle->setMinimumWidth(
        m_pageTitle->style()->sizeFromContents(QStyle::CT_LineEdit, &frameOption, hint, m_pageTitle).width());
    // The site name and description come from the fetched page.
    m_site = ResearchDetailLook::plainLabel(QString(), card);
    m_site->setObjectName(QStringLiteral("researchLinkCardSite"));
    m_site->setWordWrap(true);
    m_cardDescription = ResearchDetailLook::plainLabel(QString(), card);
    m_cardDescription->setObjectName(QStringLiteral("researchLinkCardDescription"));
    m_cardDescription->setWordWrap(true);
    auto *buttons = new QHBoxLayout;
    m_refresh = new QPushButton(QStringLiteral("Refresh preview"), card);
    m_open = new QPushButton(QStringLiteral("Open in browser\u2026"), card);
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_open);
    buttons->addStretch(1);
    column->addWidget(m_pageTitle);
    column->addWidget(m_site);
    column->addWidget(m_cardDescription, 1);
    column->addLayout(buttons);
    cardLayout->addLayout(column, 1);
    // Stretch 3 here against 2 for the notes column: beyond the minimum widths, the row is shared
    // about 60 to 40.
    cardRow->addWidget(card, 3);

    auto *notesColumn = new QVBoxLayout;
    notesColumn->setSpacing(4);
    auto *notesLabel = new QLabel(QStringLiteral("WEBSITE NOTES"), this);
    // The same name as the "PAGE TEXT" label below, so one style rule serves both headings. A
    // lookup by this name finds more than one label.
    notesLabel->setObjectName(QStringLiteral("researchLeafKind"));
    m_notes = makeTextField(QStringLiteral("researchLinkNotes"),
                            QStringLiteral("Your notes about this link \u2014 why you saved it, what's relevant."),
                            QStringLiteral("background: %1; border: 1px solid %2; border-radius: 4px; padding: 10px "
                                           "24px 10px 14px; font-family: %3; font-size: 13px;")
                                .arg(ResearchDetailLook::colour(QStringLiteral("surface_white")),
                                     ResearchDetailLook::colour(QStringLiteral("border")), serif));
    m_notes->setMinimumWidth(240);
    notesColumn->addWidget(notesLabel);
    notesColumn->addWidget(m_notes, 1);
    cardRow->addLayout(notesColumn, 2);
    content()->addLayout(cardRow);

    auto *strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("researchLinkUrlStrip"));
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(16, 8, 16, 8);
    stripLayout->setSpacing(10);
    auto *urlLabel = new QLabel(QStringLiteral("URL"), strip);
    urlLabel->setObjectName(QStringLiteral("researchLeafSourceLabel"));
    m_url = new QLineEdit(strip);
    m_url->setObjectName(QStringLiteral("researchLinkUrl"));
    m_url->setPlaceholderText(QStringLiteral("https://example.org/article \u2014 press Enter to fetch"));
    stripLayout->addWidget(urlLabel);
    stripLayout->addWidget(m_url, 1);
    content()->addWidget(strip);

    content()->addSpacing(8);
    auto *textLabel = new QLabel(QStringLiteral("PAGE TEXT"), this);
    textLabel->setObjectName(QStringLiteral("researchLeafKind"));
    content()->addWidget(textLabel);
    m_pageText = makeTextField(
        QStringLiteral("researchLinkPageText"),
        QStringLiteral("Page text will appear here after you fetch the URL. Works well for server-rendered pages "
                       "(articles, docs, Wikipedia); modern JavaScript-heavy sites may produce little or nothing."),
        QStringLiteral("background: %1; border: 1px solid %2; border-radius: 4px; padding: 12px 24px 12px 14px; "
                       "font-family: %3; font-size: 13px; color: %4;")
            .arg(ResearchDetailLook::colour(QStringLiteral("mount_drag_bg")),
                 ResearchDetailLook::colour(QStringLiteral("border")), serif,
                 ResearchDetailLook::colour(QStringLiteral("text"))));
    // Text here comes from the store or a fetch, not from typing. Read-only also keeps the field
    // out of the save that follows a pause in typing, and addContentChanges leaves it out as well.
    m_pageText->setReadOnly(true);
    content()->addWidget(m_pageText, 1);

    // Enter fetches first; the save that editingFinished then runs stores
    // what the fetch left in the fields.
    connect(m_url, &QLineEdit::returnPressed, this, &ResearchLinkPage::fetchPreview);
    saveOnFinish(m_url);
    saveOnFinish(m_pageTitle);
    connect(m_refresh, &QPushButton::clicked, this, &ResearchLinkPage::fetchPreview);
    connect(m_open, &QPushButton::clicked, this, &ResearchLinkPage::openInBrowser);
}

// The item's own description wins; the one taken from the web page only fills the gap. renderCard
// uses the opposite order, because the card shows what the site says about itself.
QString ResearchLinkPage::descriptionOf(const ResearchItem &record) const {
    const QString description = text(record.description);
    return description.isEmpty() ? text(record.urlDescription) : description;
}

void ResearchLinkPage::fillContent(const ResearchItem &record) {
    m_url->setText(text(record.url));
    m_notes->setPlainText(text(record.bodyMd));
    m_pageText->setPlainText(text(record.excerptText));
    // The site name is not part of what a fetch stores, so a loaded item has none to show and its
    // label stays hidden until the next fetch.
    renderCard(record, QString());
}

// Hands over just what the author can edit in the content area. The page text, the site's
// description and the picture are written by showFetchedPreview alone.
void ResearchLinkPage::addContentChanges(ResearchItemUpdate &update) const {
    update.url = m_url->text();
    update.urlTitle = m_pageTitle->text();
    update.bodyMd = m_notes->toPlainText();
}

// Draws the card from a record, both on load and after a fetch. The site name comes separately
// because the record does not supply it.
void ResearchLinkPage::renderCard(const ResearchItem &record, const QString &siteName) {
    {
        // The call after a fetch runs outside the blocked filling of a page, so the title field
        // needs a blocker of its own to keep this from looking like an edit.
        const QSignalBlocker blocker(m_pageTitle);
        m_pageTitle->setText(text(record.urlTitle));
    }
    m_site->setText(siteName);
    m_site->setVisible(!siteName.isEmpty());
    // Trimmed before the test, so a description of blanks alone counts as missing and the next
    // choice is tried.
    QString description = text(record.urlDescription).trimmed();
    if (description.isEmpty())
        description = text(record.description).trimmed();
    if (description.isEmpty()) {
        m_cardDescription->setText(QStringLiteral("(no description)"));
        m_cardDescription->setStyleSheet(muted());
    } else {
        m_cardDescription->setText(description);
        // Clearing the label's own style lets the sheet's rule apply again; otherwise the muted
        // italics of an earlier "(no description)" would stay.
        m_cardDescription->setStyleSheet(QString());
    }
    // Stays null when there is no id or store, when the image is not found, when reading throws
    // and when the bytes do not decode. All of these end in the same no-picture text.
    QImage picture;
    const QString imageId = text(record.imageId);
    if (!imageId.isEmpty() && host().imageStore()) {
        try {
            if (const auto image = host().imageStore()->getImage(imageId))
                picture = QImage::fromData(image->data);
        } catch (const LarkspanError &error) {
            ignoreError(error, "a preview picture that cannot be read shows the no-picture text");
        }
    }
    if (picture.isNull()) {
        // Pixmap first, text second: a QLabel shows one or the other, and setting a pixmap clears
        // the text.
        m_hero->setPixmap(QPixmap());
        m_hero->setText(NO_PICTURE);
    } else {
        // Fits the whole picture in the frame without distortion: 1200 x 600 becomes 198 x 99.
        // Smaller pictures are enlarged by the same rule.
        m_hero->setPixmap(
            QPixmap::fromImage(picture.scaled(198, 148, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
}

// Checks the address and the loaded item, then starts the work and returns at once; the outcome
// arrives in the second callback. An empty address or a missing store or item ends quietly, while
// a wrong scheme gets a warning.
void ResearchLinkPage::fetchPreview() {
    const QString url = m_url->text().trimmed();
    if (url.isEmpty())
        return;
    UserPrompts &prompts = host().prompts();
    if (!GuardedHttpGet::isWebAddress(url)) {
        prompts.warning(this, QStringLiteral("Link"), QStringLiteral("URL must start with http:// or https://."));
        return;
    }
    ResearchLibraryService *store = host().researchStore();
    // Copied now, as the author may open another item before the page is in.
    const QString itemId = host().loadedItemId();
    if (!store || itemId.isEmpty())
        return;
    const QString manuscriptId = host().loadedManuscriptId();
    ImageService *images = host().imageStore();
    // A picture is stored under a manuscript, so without one, or without an image store, it is not
    // worth loading.
    const bool wantPicture = images && !manuscriptId.isEmpty();
    if (m_fetch)
        return; // a fetch is already running; Enter or a click meanwhile starts nothing
    // Shared by both callbacks: the work fills it, the finishing callback reads it, and it lives
    // until the last of them is gone.
    auto preview = std::make_shared<LinkPreview>();
    m_fetch = ResearchWork::start(
        this, QStringLiteral("Link"), QStringLiteral("Fetching\u2026"),
        [preview, url, wantPicture](WorkControl &control) {
            *preview = LinkPreview::fetch(url, wantPicture, [&control] { return control.cancelled(); });
        },
        [this, preview, itemId, manuscriptId, wantPicture](bool cancelled) {
            if (cancelled || preview->cancelled)
                return; // the author stopped it: the item stays as it was
            showFetchedPreview(*preview, itemId, manuscriptId, wantPicture);
        });
    // A second fetch is refused meanwhile, so its button is off until this one ends, however it ends.
    m_refresh->setEnabled(false);
    // The button is also the context of the connection, so Qt drops it if the button goes first
    // and the captured pointer is never used after that.
    connect(m_fetch, &QObject::destroyed, m_refresh, [button = m_refresh] { button->setEnabled(true); });
}

// Stores the result in order: picture, item, then display. The picture goes first because the
// item's update carries its id. The stores are asked for again instead of being carried over from
// the start of the fetch.
void ResearchLinkPage::showFetchedPreview(const LinkPreview &preview, const QString &itemId,
                                          const QString &manuscriptId, bool wantPicture) {
    UserPrompts &prompts = host().prompts();
    ResearchLibraryService *store = host().researchStore();
    ImageService *images = host().imageStore();
    // If the fetch began on item A and B is loaded now, the ids differ and nothing is written to
    // either.
    if (!store || host().loadedItemId() != itemId)
        return; // the item was left while the page loaded
    const QString url = preview.url;
    if (!preview.ok) {
        // The detailed error goes to stderr, the readable message to the author. Both values go
        // into one arg call, so a "%2F" in the address is not mistaken for the second placeholder.
        if (!preview.error.isEmpty())
            printStderr(QStringLiteral("Link preview of %1: %2").arg(url, preview.error));
        prompts.warning(this, QStringLiteral("Link"),
                        QStringLiteral("Could not fetch the URL.\n\n") +
                            (preview.message.isEmpty() ? QStringLiteral("Empty response.") : preview.message));
        return;
    }
    QString pictureId;
    if (wantPicture && images && !preview.pictureBytes.isEmpty()) {
        try {
            pictureId = images->insertImage(manuscriptId, preview.pictureBytes, preview.pictureName).id;
        } catch (const LarkspanError &error) {
            // A picture the library will not take leaves the link without one.
            ignoreError(error, "the link is stored without its preview picture");
        }
    }
    try {
        // The author's notes are not set here, so the fetch has no value of its own for them.
        ResearchItemUpdate update;
        update.url = url;
        update.urlTitle = preview.title;
        update.description = preview.title;
        update.urlDescription = preview.description;
        update.imageId = pictureId;
        update.excerptText = preview.readerText;
        store->update(itemId, update);
    } catch (const LarkspanError &error) {
        prompts.warning(this, QStringLiteral("Link"),
                        QStringLiteral("Could not save the fetched details: ") + error.message());
        return;
    }
    // Read back so that the page shows what the store now holds. If the read fails, the steps
    // below still run, because the item has changed all the same.
    std::optional<ResearchItem> record;
    try {
        record = store->get(itemId);
    } catch (const LarkspanError &error) {
        ignoreError(error, "the fetched details are stored; the page shows them at the next load");
    }
    if (record) {
        renderCard(*record, preview.siteName);
        const QSignalBlocker pageTextBlocker(m_pageText);
        m_pageText->setPlainText(text(record->excerptText));
        const QString stored = text(record->description);
        // Setting the text moves the cursor and clears the undo history, so the field is touched
        // only when the stored text differs.
        if (descriptionField()->text() != stored) {
            const QSignalBlocker blocker(descriptionField());
            descriptionField()->setText(stored);
        }
    }
    host().itemWasModified();
    if (!pictureId.isEmpty())
        host().imageLibraryWasChanged();
}

// Two gates before anything is launched: the address must be a web address with a host, and the
// author must confirm it after seeing it in full.
void ResearchLinkPage::openInBrowser() {
    const QString url = m_url->text().trimmed();
    if (url.isEmpty())
        return;
    UserPrompts &prompts = host().prompts();
    // Only web pages: a file:, smb: or custom-scheme address (say, from a
    // bundle someone sent) would start whatever program the desktop ties to it.
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    // Text without a scheme, such as a bare host name, is refused, and so is a scheme with no host
    // behind it.
    if (!address.isValid() || (scheme != "http" && scheme != "https") || address.host().isEmpty()) {
        prompts.warning(this, QStringLiteral("Open external link"),
                        QStringLiteral("Only web addresses (http:// or https://) can be opened in the browser."));
        return;
    }
    const int answer = prompts.choice(
        this, QMessageBox::Warning, QStringLiteral("Open external link"),
        QStringLiteral("You are about to open a link in your web browser.\n\n%1\n\nLarkspan and Bramblecote have no "
                       "control over external websites and accept no liability for their content, behaviour, or "
                       "security.  Proceed only if you trust this URL.")
            .arg(url),
        {{QStringLiteral("Open"), QMessageBox::AcceptRole}, {QStringLiteral("Cancel"), QMessageBox::RejectRole}}, 1);
    // 0 is the place of "Open" in the list above; any other answer leaves the browser alone.
    if (answer != 0)
        return;
    if (!prompts.openUrl(address))
        prompts.warning(this, QStringLiteral("Open external link"),
                        QStringLiteral("Your system browser could not be launched for this URL."));
}

} // namespace larkspan
