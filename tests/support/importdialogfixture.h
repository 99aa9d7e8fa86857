#pragma once

#include "support/windowfixture.h"

#include <QTemporaryDir>

class QLineEdit;
class QTreeView;

namespace larkspan::test {

// The outline of a tree as lines, each child indented by one space per level.
QStringList treeLines(const QTreeView &tree);
// Replaces a line edit's text by typing, as a person would.
void typeInto(QLineEdit *field, const QString &text);

// File > Import… through the running window: a shown window with an empty
// manuscript open, and a folder for the sources a test writes.
class ImportDialogFixture : protected WindowFixture {
protected:
    // False when the window or the manuscript did not open.
    bool setUpImportFixture();
    void tearDownImportFixture();

    void triggerImport();
    QString manuscriptId() const;
    // Writes a source file (its folders made as needed) and gives its path.
    QString write(const QString &name, const QByteArray &bytes);
    QStringList projectFiles() const;

    QTemporaryDir m_sources;
};

} // namespace larkspan::test
