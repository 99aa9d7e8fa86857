#pragma once

#include "gui/research/researchleafpage.h"

class QPushButton;

namespace larkspan {

class ResearchImageMount;

// The page of a research image: the picture mount and a row to take a
// picture in by path or address, to browse for one or to detach it.
class ResearchImagePage : public ResearchLeafPage {
    Q_OBJECT
public:
    ResearchImagePage(ResearchPageHost &host, QWidget *parent);
    ResearchImageMount *mount() const { return m_mount; }
    QLineEdit *pathField() const { return m_path; }
    QPushButton *browseButton() const { return m_browse; }
    QPushButton *detachButton() const { return m_detach; }

protected:
    void fillContent(const ResearchItem &record) override;
    void addContentChanges(ResearchItemUpdate &update) const override;

private:
    void submitPath();
    void browse();
    void storeAttached(const QString &imageId);
    // Detach is offered only while a picture is attached.
    void updateDetach();

    ResearchImageMount *m_mount = nullptr;
    QLineEdit *m_path = nullptr;
    QPushButton *m_browse = nullptr;
    QPushButton *m_detach = nullptr;
};

} // namespace larkspan
