#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QLineEdit;
class QWidget;

namespace larkspan {

class UserPrompts;

// Watches an entity's two required fields. Once the author moves into any
// other field while exactly one of them is empty, the last saved value comes
// back (for a stored record), a warning says what is missing and the focus
// returns to the empty field. Both empty is a fresh form and says nothing.
class MandatoryFieldGuard : public QObject {
    Q_OBJECT
public:
    MandatoryFieldGuard(QWidget *dialog, UserPrompts &prompts, QLineEdit *nameEdit, QLineEdit *keywordsEdit,
                        std::function<bool()> hasRecordFn, const QString &nameLabel = QStringLiteral("Primary Name"),
                        const QString &keywordsLabel = QStringLiteral("Keywords"));

    // After a load or a clear: what a later revert puts back.
    void rememberCurrentValues();
    // After a successful save.
    void updateSnapshot() { rememberCurrentValues(); }
    // Every widget but the two required fields is watched.
    void attachToOtherFields(const QList<QWidget *> &widgets);

    bool isSuppressed() const { return m_suppressed; }
    bool isWarningActive() const { return m_warningActive; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void checkAndWarn();
    void showWarning(QLineEdit *missing, const QString &label);

    QWidget *m_dialog;
    UserPrompts &m_prompts;
    QPointer<QLineEdit> m_nameEdit;
    QPointer<QLineEdit> m_keywordsEdit;
    std::function<bool()> m_hasRecordFn;
    QString m_nameLabel;
    QString m_keywordsLabel;
    bool m_suppressed = false;
    QString m_lastGoodName;
    QString m_lastGoodKeywords;
    bool m_warningActive = false;
};

} // namespace larkspan
