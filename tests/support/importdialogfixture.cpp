/*
 * Puts a shown main window with an empty manuscript in front of a test, so importing starts from
 * the menu. Set-up runs the window fixture's own set-up first, then shows the window, creates a
 * manuscript through the service and activates it in the window. Source files go to a temporary
 * folder, and dialog trees are read back as indented text.
 */
#include "support/importdialogfixture.h"

#include "gui/common/openmanuscript.h"
#include "gui/shell/manuscriptfilecommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTreeView>
#include <QtTest>
#include <functional>

namespace larkspan::test {

// Visits column 0 depth first from the view's root index: a grandchild of a top row gets two
// leading spaces. Without a model the list is empty.
QStringList treeLines(const QTreeView &tree) {
    QStringList lines;
    const QAbstractItemModel *model = tree.model();
    if (!model)
        return lines;
    std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex at = model->index(row, 0, parent);
            lines.append(QString(depth, QLatin1Char(' ')) + at.data().toString());
            walk(at, depth + 1);
        }
    };
    walk(tree.rootIndex(), 0);
    return lines;
}

void typeInto(QLineEdit *field, const QString &text) {
    field->setFocus();
    field->selectAll();
    // Delete removes the selection. Real keystrokes make QLineEdit emit textEdited, which setText
    // does not.
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

bool ImportDialogFixture::setUpImportFixture() {
    setUpWindowFixture();
    if (!showWindow())
        return false;
    const QString id = m_manuscripts->createManuscript(QStringLiteral("Harbour Lights"), QString());
    m_window->manuscriptFileCommands().activateManuscript(id, QStringLiteral("Harbour Lights"));
    m_prompts.clear();
    return m_window->manuscript().isOpen();
}

void ImportDialogFixture::tearDownImportFixture() {
    // Dropped before the window is destroyed, so a dialog opened meanwhile does not reach the
    // test's handler.
    m_prompts.dialogHandler = nullptr;
    tearDownWindowFixture();
}

void ImportDialogFixture::triggerImport() {
    menuEntry(m_window->menuBar(), QStringLiteral("File>Import\u2026"))->trigger();
}

QString ImportDialogFixture::manuscriptId() const {
    return m_window->manuscript().id().value_or(QString());
}

QString ImportDialogFixture::write(const QString &name, const QByteArray &bytes) {
    const QString path = m_sources.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QStringList ImportDialogFixture::projectFiles() const {
    // Hidden adds dot files to the list; folders stay out.
    return QDir(m_manuscripts->projectsDir).entryList(QDir::Files | QDir::Hidden);
}

} // namespace larkspan::test
