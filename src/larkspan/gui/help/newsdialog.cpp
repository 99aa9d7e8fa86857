/*
 * Shows messages from a server as a column of cards, or one placeholder line when there are none.
 * The constructor gives each message to makeCard(), which keeps the title as plain text and puts
 * the body in a NewsBodyView that grows to its text, so that the outer area does the scrolling.
 * Links reach the prompts object only after they pass as web addresses. The two buttons of a card
 * store the message's state under its key in the shared settings.
 */
#include "gui/help/newsdialog.h"

#include "gui/common/userprompts.h"
#include "gui/help/versionupdatedialog.h"
#include "services/app/newsbodysanitizer.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace larkspan {

QString NewsDialog::sanitizeBody(const QString &body) { return NewsBodySanitizer::sanitize(body); }

NewsBodyView::NewsBodyView(QWidget *parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    // With both switches off a click only emits anchorClicked(), and the view never navigates by
    // itself; makeCard() connects that signal and decides what may open.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // The text is set after construction, so the height has to be worked out again whenever the
    // content changes.
    connect(document(), &QTextDocument::contentsChanged, this, &NewsBodyView::fitToText);
}

QVariant NewsBodyView::loadResource(int type, const QUrl &name) {
    // Only what is built into the program; a file, a device or an address
    // named by the server could block the window or read the disk.
    if (name.scheme() == QLatin1String("qrc") || (name.scheme().isEmpty() && name.path().startsWith(u':')))
        return QTextBrowser::loadResource(type, name);
    return {};
}

// Gives the same height as fitToText(), so the layout and the fixed height agree.
QSize NewsBodyView::sizeHint() const {
    return {QTextBrowser::sizeHint().width(), int(std::ceil(document()->size().height())) + 2 * frameWidth()};
}

void NewsBodyView::resizeEvent(QResizeEvent *event) {
    QTextBrowser::resizeEvent(event);
    fitToText();
}

// The width is set first because the document's height depends on where its lines wrap. The height
// is rounded up so the last line is not cut: a text 100.2 high with a frame width of 0 gives 101.
void NewsBodyView::fitToText() {
    document()->setTextWidth(viewport()->width());
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    // A new height causes another resize, which comes back here through resizeEvent(); the
    // comparison ends that round once the height fits.
    if (height != this->height())
        setFixedHeight(height);
}

NewsDialog::NewsDialog(const QList<MotdMessage> &messages, SettingsService &settings, UserPrompts &prompts,
                       QWidget *parent, const std::optional<QList<MotdMessage>> &only)
    : QDialog(parent), m_settings(settings), m_prompts(prompts) {
    setWindowTitle(QStringLiteral("Messages"));
    setMinimumSize(560, 420);
    // When the optional list is given it replaces messages altogether, even if it is empty, and an
    // empty list leads to the placeholder.
    const QList<MotdMessage> shown = only ? *only : messages;
    auto *layout = new QVBoxLayout(this);
    if (shown.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("Nothing new just now."));
        empty->setObjectName(QStringLiteral("newsEmptyLabel"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: palette(mid); padding: 2em;"));
        layout->addWidget(empty, 1);
    } else {
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        // The content follows the width of the scroll area, which makes the bodies wrap anew and
        // refit their height.
        scroll->setWidgetResizable(true);
        auto *content = new QWidget;
        auto *list = new QVBoxLayout(content);
        list->setSpacing(14);
        for (const MotdMessage &message : shown)
            list->addWidget(makeCard(message));
        // Takes up the spare height, so that a few cards stay at the top instead of spreading out.
        list->addStretch(1);
        scroll->setWidget(content);
        layout->addWidget(scroll, 1);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QWidget *NewsDialog::makeCard(const MotdMessage &message) {
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("newsCard"));
    card->setProperty("messageKey", message.key);
    card->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(card);

    auto *heading = new QHBoxLayout;
    // Server text: the title is only ever text.
    auto *title = new QLabel(message.title);
    title->setObjectName(QStringLiteral("newsTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() + 1);
    title->setFont(font);
    title->setWordWrap(true);
    heading->addWidget(title, 1);
    if (message.isImportant()) {
        auto *badge = new QLabel(QStringLiteral("Crucial update"));
        badge->setObjectName(QStringLiteral("newsBadge"));
        badge->setStyleSheet(QStringLiteral(
            "color: palette(highlight-text); background: palette(highlight); border-radius: 8px; padding: 1px 8px;"));
        heading->addWidget(badge, 0, Qt::AlignTop);
    }
    layout->addLayout(heading);

    auto *body = new NewsBodyView;
    body->setObjectName(QStringLiteral("newsBody"));
    // A body that does not look like HTML is set as plain text and keeps its line breaks and angle
    // brackets; the other kind is sanitized before it is parsed.
    if (Qt::mightBeRichText(message.body))
        body->setHtml(sanitizeBody(message.body));
    else
        body->setPlainText(message.body);
    connect(body, &QTextBrowser::anchorClicked, this, [this](const QUrl &link) {
        // The address is tested again at the click, so opening a link does not rest on the
        // sanitizer alone.
        if (VersionUpdateDialog::isWebAddress(link.toString()))
            m_prompts.openUrl(link);
    });
    layout->addWidget(body);

    auto *row = new QHBoxLayout;
    if (message.linkUrl && VersionUpdateDialog::isWebAddress(*message.linkUrl)) {
        auto *more = new QPushButton(message.linkLabel.value_or(QStringLiteral("Read more")));
        // Copied because message refers to an item of the constructor's local list, which is gone
        // by the time of a click. Strict mode makes a malformed address an invalid QUrl instead of
        // repairing it.
        const QString link = message.linkUrl->trimmed();
        connect(more, &QPushButton::clicked, this, [this, link] { m_prompts.openUrl(QUrl(link, QUrl::StrictMode)); });
        row->addWidget(more);
    }
    row->addStretch(1);
    auto *later = new QPushButton(QStringLiteral("Read Later"));
    later->setToolTip(QStringLiteral("Keeps it here without counting as unread."));
    auto *read = new QPushButton(QStringLiteral("Mark as Read"));
    read->setDefault(true);
    row->addWidget(later);
    row->addWidget(read);
    layout->addLayout(row);

    // Both handlers run after this call has returned, so they hold their own copy of the key.
    const QString key = message.key;
    connect(later, &QPushButton::clicked, this, [this, card, key] {
        MotdService::mark(m_settings, key, QLatin1String(MotdService::STATE_LATER));
        // Disabling the card also disables its buttons and body, so the choice stands for as long
        // as this window is open.
        card->setEnabled(false);
        card->setToolTip(QStringLiteral("Kept \u2014 it will be here next time."));
    });
    connect(read, &QPushButton::clicked, this, [this, card, key] {
        MotdService::mark(m_settings, key, QLatin1String(MotdService::STATE_READ));
        // The click comes from a button inside this card, so the card is hidden at once but
        // deleted later, when the signal has been dealt with.
        card->hide();
        card->deleteLater();
    });
    return card;
}

} // namespace larkspan
