#pragma once

#include "utils/jsontext.h"

#include <QWidget>
#include <optional>
#include <utility>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace larkspan {

// One name of a source: family and given parts, or one field for an
// organisation or a full name typed whole.
class PersonRow : public QWidget {
    Q_OBJECT
public:
    explicit PersonRow(QWidget *parent = nullptr);

    // A map with a non-empty "literal" goes to the single field.
    void setPerson(const OrderedJson &name);
    // Nothing when the row holds no name.
    std::optional<OrderedJson> person() const;

    // Family = the last word, given = the words before it.
    static std::pair<QString, QString> splitFullName(const QString &fullName);

    QLineEdit *familyEdit() const { return m_family; }
    QLineEdit *givenEdit() const { return m_given; }
    QLineEdit *singleEdit() const { return m_single; }
    QCheckBox *singleFieldBox() const { return m_singleBox; }
    QPushButton *removeButton() const { return m_remove; }

signals:
    void removed();

private:
    void onSingleFieldToggled(bool single);

    QLineEdit *m_family = nullptr;
    QLineEdit *m_given = nullptr;
    QLineEdit *m_single = nullptr;
    QCheckBox *m_singleBox = nullptr;
    QPushButton *m_remove = nullptr;
};

} // namespace larkspan
