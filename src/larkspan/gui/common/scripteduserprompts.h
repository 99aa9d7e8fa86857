#pragma once

#include "gui/common/userprompts.h"

#include <QList>
#include <QQueue>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <functional>

namespace larkspan {

// Prompts answered from a script, for tests: every prompt is recorded, and
// each one that expects an answer takes the next queued one. With the queue
// empty a question takes its default button and every other prompt counts
// as cancelled, so an unexpected prompt never blocks.
class ScriptedUserPrompts : public UserPrompts {
public:
    struct Record {
        QString kind; // "information", "warning", "critical", "question", "text", "item", "int", "open", "save", "dir",
                      // "dialog", "shown", "url"
        QString title;
        QString text;
    };

    // A QMessageBox::StandardButton for a question, a QString for a text,
    // item or file prompt, an int for an integer prompt (kept in its range,
    // as the spin box would), or an invalid QVariant to cancel.
    void queueAnswer(const QVariant &answer) { m_answers.enqueue(answer); }
    // Handles execDialog; without one a dialog is rejected.
    std::function<int(QDialog &)> dialogHandler;
    // Hears of each dialog shown beside the window, once it is on screen.
    std::function<void(QDialog &)> shownDialogHandler;

    // What each integer prompt offered, in the order asked.
    struct IntQuestion {
        int value = 0;
        int minValue = 0;
        int maxValue = 0;
        int step = 1;
    };

    const QList<Record> &asked() const { return m_asked; }
    const QList<IntQuestion> &intQuestions() const { return m_intQuestions; }
    void clear() {
        m_asked.clear();
        m_openedUrls.clear();
        urlOpens = true;
        m_intQuestions.clear();
        m_answers.clear();
    }

    void information(QWidget *, const QString &title, const QString &text) override {
        m_asked.append({QStringLiteral("information"), title, text});
    }
    void warning(QWidget *, const QString &title, const QString &text) override {
        m_asked.append({QStringLiteral("warning"), title, text});
    }
    void critical(QWidget *, const QString &title, const QString &text) override {
        m_asked.append({QStringLiteral("critical"), title, text});
    }
    QMessageBox::StandardButton question(QWidget *, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override {
        m_asked.append({QStringLiteral("question"), title, text});
        const QVariant next = take();
        if (!next.isValid())
            return defaultButton;
        const auto button = static_cast<QMessageBox::StandardButton>(next.toInt());
        return buttons.testFlag(button) ? button : defaultButton;
    }
    std::optional<QString> getText(QWidget *, const QString &title, const QString &label,
                                   const QString & = {}) override {
        return textAnswer(QStringLiteral("text"), title, label);
    }
    std::optional<QString> getMultiLineText(QWidget *, const QString &title, const QString &label,
                                            const QString & = {}) override {
        return textAnswer(QStringLiteral("text"), title, label);
    }
    std::optional<QString> getItem(QWidget *, const QString &title, const QString &label, const QStringList &,
                                   int = 0) override {
        return textAnswer(QStringLiteral("item"), title, label);
    }
    // Takes an int (the entry's place) or a QString (the first entry reading so).
    std::optional<int> getItemIndex(QWidget *, const QString &title, const QString &label, const QStringList &items,
                                    int = 0) override {
        m_asked.append({QStringLiteral("item"), title, label});
        const QVariant next = take();
        if (!next.isValid())
            return std::nullopt;
        const int index = next.typeId() == QMetaType::QString ? int(items.indexOf(next.toString())) : next.toInt();
        return index < 0 || index >= items.size() ? std::nullopt : std::optional<int>(index);
    }
    std::optional<int> getInt(QWidget *, const QString &title, const QString &label, int value, int minValue,
                              int maxValue, int step = 1) override {
        m_asked.append({QStringLiteral("int"), title, label});
        m_intQuestions.append({value, minValue, maxValue, step});
        const QVariant next = take();
        if (!next.isValid())
            return std::nullopt;
        return std::clamp(next.toInt(), minValue, maxValue);
    }
    // File prompts record the suggested folder or path as their text.
    QString getOpenFileName(QWidget *, const QString &caption, const QString &dir, const QString &) override {
        return textAnswer(QStringLiteral("open"), caption, dir).value_or(QString());
    }
    QString getSaveFileName(QWidget *, const QString &caption, const QString &dir, const QString &) override {
        return textAnswer(QStringLiteral("save"), caption, dir).value_or(QString());
    }
    QString getExistingDirectory(QWidget *, const QString &caption, const QString &) override {
        return textAnswer(QStringLiteral("dir"), caption, {}).value_or(QString());
    }
    int execDialog(QDialog &dialog) override;
    // Recorded as "url" with the link's encoded form; nothing is launched.
    bool openUrl(const QUrl &url) override {
        m_asked.append({QStringLiteral("url"), QString(), QString::fromLatin1(url.toEncoded())});
        m_openedUrls.append(url);
        return urlOpens;
    }
    // What openUrl answers: whether a desktop program took the link.
    bool urlOpens = true;
    const QList<QUrl> &openedUrls() const { return m_openedUrls; }
    // Recorded as "shown" with the dialog's title, then really shown.
    void showDialog(QDialog &dialog) override;

private:
    QVariant take() { return m_answers.isEmpty() ? QVariant() : m_answers.dequeue(); }
    std::optional<QString> textAnswer(const QString &kind, const QString &title, const QString &text) {
        m_asked.append({kind, title, text});
        const QVariant next = take();
        if (!next.isValid())
            return std::nullopt;
        return next.toString();
    }

    QList<Record> m_asked;
    QList<QUrl> m_openedUrls;
    QList<IntQuestion> m_intQuestions;
    QQueue<QVariant> m_answers;
};

} // namespace larkspan
