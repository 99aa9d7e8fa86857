#pragma once

#include <QToolBar>

class QAction;
class QActionGroup;
class QComboBox;
class QFontComboBox;
class QSpinBox;
class QTextEdit;

namespace larkspan {

// The "Format" toolbar: character formats, font and size, the twelve
// paragraph styles, colours, lists and alignment. It only shows and
// reports; FormattingCommands acts on its signals.
class FormattingToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit FormattingToolbar(QWidget *parent = nullptr);

    QAction *boldAction() const { return m_bold; }
    QAction *italicAction() const { return m_italic; }
    QAction *underlineAction() const { return m_underline; }
    QFontComboBox *fontCombo() const { return m_font; }
    QSpinBox *sizeBox() const { return m_size; }
    QComboBox *styleCombo() const { return m_style; }
    QAction *textColorAction() const { return m_textColor; }
    QAction *bgColorAction() const { return m_bgColor; }
    QAction *bulletListAction() const { return m_bullet; }
    QAction *numberedListAction() const { return m_numbered; }
    QAction *alignLeftAction() const { return m_alignLeft; }
    QAction *alignCenterAction() const { return m_alignCenter; }
    QAction *alignRightAction() const { return m_alignRight; }

    // Every control in line with the editor's cursor, without applying anything.
    void showStateOf(const QTextEdit &editor, double baseSize);

private:
    QAction *m_bold = nullptr;
    QAction *m_italic = nullptr;
    QAction *m_underline = nullptr;
    QFontComboBox *m_font = nullptr;
    QSpinBox *m_size = nullptr;
    QComboBox *m_style = nullptr;
    QAction *m_textColor = nullptr;
    QAction *m_bgColor = nullptr;
    QAction *m_bullet = nullptr;
    QAction *m_numbered = nullptr;
    QActionGroup *m_alignGroup = nullptr;
    QAction *m_alignLeft = nullptr;
    QAction *m_alignCenter = nullptr;
    QAction *m_alignRight = nullptr;
};

} // namespace larkspan
