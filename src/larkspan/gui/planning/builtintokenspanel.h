#pragma once

#include <QWidget>
#include <functional>

class QListWidget;
class QListWidgetItem;
class QTextBrowser;

namespace larkspan {

// The built-in manuscript tokens by group, each with a preview of the text it
// gives for the node being edited. A double-click asks for the token to be
// inserted at the caret. The panel keeps no data and reads no database: the
// catalogue is fixed and the previews come from the resolver the window sets.
class BuiltinTokensPanel : public QWidget {
    Q_OBJECT
public:
    // Takes a bare token name, gives the plain text it would produce (may throw).
    using Resolver = std::function<QString(const QString &)>;
    // Where a token row keeps its name.
    static constexpr int TOKEN_ROLE = Qt::UserRole + 1;

    explicit BuiltinTokensPanel(QWidget *parent = nullptr);

    void setTokenResolver(Resolver resolver);
    void refreshPreviews();

    QListWidget *list() const { return m_list; }
    QTextBrowser *preview() const { return m_preview; }
    // The rich text a token's preview shows: its value escaped, or a grey
    // placeholder when there is no resolver, it failed, or the value is empty.
    QString displayText(const QString &token) const;

signals:
    void tokenInserted(const QString &token);

private:
    void fillList();
    void showPreview(QListWidgetItem *item);

    Resolver m_resolver;
    QListWidget *m_list = nullptr;
    QTextBrowser *m_preview = nullptr;
};

} // namespace larkspan
