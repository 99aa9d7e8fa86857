/*
 * Lists the token catalogue under group headings and shows, for the selected token, the text it
 * would insert. Token rows carry their bare name in TOKEN_ROLE; headings carry none, and that
 * absence is how the handlers here tell the two apart. The texts come from the resolver through
 * displayText, which feeds both the row tooltips and the preview pane. Nothing is cached, so
 * whoever changes the node or the settings must call refreshPreviews to bring the tooltips up to
 * date.
 */
#include "gui/planning/builtintokenspanel.h"

#include "services/entities/builtintokens.h"
#include "utils/errorlog.h"

#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// Puts the text in unescaped, so pass only fixed wording. refreshPreviews recognises a placeholder
// by the leading "<span", so keep that start if the markup changes.
QString placeholder(const QString &text) {
    return QStringLiteral("<span style=\"color:#888;font-style:italic;\">%1</span>").arg(text);
}

QString escaped(const QString &text) {
    // The ampersand has to go first: "<" becomes "&lt;", and replacing "&" afterwards would turn
    // that into "&amp;lt;".
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

const QString SELECT_HINT = QStringLiteral(
    "<p style=\"color:#666;font-style:italic;\">Select a token to preview the text that will be inserted.</p>");

} // namespace

BuiltinTokensPanel::BuiltinTokensPanel(QWidget *parent) : QWidget(parent) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(6, 6, 6, 6);
    box->setSpacing(4);
    auto *heading = new QLabel(QStringLiteral("Built-in Tokens"));
    heading->setObjectName(QStringLiteral("builtinTokensPanelHeader"));
    heading->setStyleSheet(QStringLiteral("font-weight: bold; padding: 2px 0px;"));
    box->addWidget(heading);
    auto *hint = new QLabel(QStringLiteral("Double-click a token to insert it at the caret.  Values come from "
                                           "Preferences \u2192 Manuscript / Publishing."));
    hint->setObjectName(QStringLiteral("builtinTokensHint"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #666; font-size: 10px; padding-bottom: 4px;"));
    box->addWidget(hint);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("builtinTokensSplitter"));
    splitter->setChildrenCollapsible(false);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("builtinTokensList"));
    m_list->setAlternatingRowColors(true);
    m_preview = new QTextBrowser;
    m_preview->setObjectName(QStringLiteral("builtinTokensPreview"));
    // The pane only displays text; a click on a link neither replaces the preview nor opens a
    // browser.
    m_preview->setOpenLinks(false);
    m_preview->setOpenExternalLinks(false);
    m_preview->setStyleSheet(QStringLiteral("QTextBrowser#builtinTokensPreview { background: #f4f0e6; border: 1px "
                                            "solid #d5cfba; border-radius: 3px; font-size: 11px; padding: 4px; }"));
    splitter->addWidget(m_list);
    splitter->addWidget(m_preview);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 100});
    box->addWidget(splitter, 1);

    fillList();
    m_preview->setHtml(SELECT_HINT);
    connect(m_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem *current) { showPreview(current); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        // A row without a token name gives an empty string here and is ignored. What is emitted is
        // the bare name; the receiver adds the markup.
        const QString token = item ? item->data(TOKEN_ROLE).toString() : QString();
        if (!token.isEmpty())
            emit tokenInserted(token);
    });
}

void BuiltinTokensPanel::fillList() {
    for (const auto &[group, tokens] : tokensByGroup()) {
        auto *heading = new QListWidgetItem(QStringLiteral("\u2014 ") + group + QStringLiteral(" \u2014"), m_list);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        // Without flags a heading can be neither selected nor enabled, so the keyboard and the
        // mouse pass over it.
        heading->setFlags(Qt::NoItemFlags);
        for (const BuiltinToken &token : tokens) {
            auto *item = new QListWidgetItem(token.label, m_list);
            item->setData(TOKEN_ROLE, token.token);
            // This catalogue hint lasts until the first refreshPreviews, which replaces the
            // tooltip with the resolved value.
            item->setToolTip(tokenMarkup(token.token) + QStringLiteral("\n\n") + token.hint);
        }
    }
}

void BuiltinTokensPanel::setTokenResolver(Resolver resolver) {
    m_resolver = std::move(resolver);
    refreshPreviews();
}

QString BuiltinTokensPanel::displayText(const QString &token) const {
    if (!m_resolver)
        return placeholder(QStringLiteral("(resolver not available)"));
    // The resolver is outside code and may throw, so a failure is turned into a placeholder and
    // one bad token does not stop the loop in refreshPreviews.
    QString value;
    try {
        value = m_resolver(token);
    } catch (const std::exception &error) {
        ignoreError(error, "the panel says the token cannot be resolved");
        return placeholder(QStringLiteral("(unable to resolve)"));
    }
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return placeholder(QStringLiteral("Not set in preferences."));
    return escaped(trimmed);
}

// Calls the resolver once for every token row, and once more for the current row through
// showPreview, so its cost grows with the catalogue.
void BuiltinTokensPanel::refreshPreviews() {
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        const QString token = item->data(TOKEN_ROLE).toString();
        if (token.isEmpty())
            continue;
        QString shown = displayText(token);
        // Only a placeholder can start with "<span" here, because displayText escapes real values:
        // a value "<span>" arrives as "&lt;span&gt;" and still gets the green colour.
        if (!shown.startsWith(QLatin1String("<span")))
            shown = QStringLiteral("<span style=\"color:#2a4d2a;\">%1</span>").arg(shown);
        item->setToolTip(QStringLiteral("<b>%1</b><br><br>Inserts: %2").arg(escaped(tokenMarkup(token)), shown));
    }
    showPreview(m_list->currentItem());
}

void BuiltinTokensPanel::showPreview(QListWidgetItem *item) {
    const QString token = item ? item->data(TOKEN_ROLE).toString() : QString();
    if (token.isEmpty()) {
        m_preview->setHtml(SELECT_HINT);
        return;
    }
    // Both values go into a single arg call, which fills the places in one pass. With two chained
    // calls, a "%2" inside the first value would be taken for a place to fill.
    m_preview->setHtml(
        QStringLiteral("<p style=\"margin:0;\"><b>Token:</b> <code>%1</code></p>"
                       "<p style=\"margin-top:6px;\"><b>Will insert:</b></p>"
                       "<p style=\"margin-top:2px;padding:4px;background:#ffffff;border:1px solid #e0dcc8;\">%2</p>")
            .arg(escaped(tokenMarkup(token)), displayText(token)));
}

} // namespace larkspan
