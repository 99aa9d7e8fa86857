#pragma once

#include "services/app/motdservice.h"

#include <QDialog>
#include <QTextBrowser>

class QVBoxLayout;

namespace larkspan {

class SettingsService;
class UserPrompts;

// A message body from the server: it loads no resource but the program's
// own, whatever the markup names, and grows to its text instead of scrolling.
class NewsBodyView : public QTextBrowser {
    Q_OBJECT
public:
    explicit NewsBodyView(QWidget *parent = nullptr);
    QVariant loadResource(int type, const QUrl &name) override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitToText();
};

// The Messages window: one card per message, each to read later or mark as read.
class NewsDialog : public QDialog {
    Q_OBJECT
public:
    NewsDialog(const QList<MotdMessage> &messages, SettingsService &settings, UserPrompts &prompts,
               QWidget *parent = nullptr, const std::optional<QList<MotdMessage>> &only = {});

    // A body from the server keeps only simple formatting (paragraphs,
    // breaks, bold, italic, underline, lists and web links): no pictures,
    // styles or local resources. The body is read as HTML and written anew
    // from what the allow-list keeps; everything else is text.
    static QString sanitizeBody(const QString &body);

private:
    QWidget *makeCard(const MotdMessage &message);

    SettingsService &m_settings;
    UserPrompts &m_prompts;
};

} // namespace larkspan
