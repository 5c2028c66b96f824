#pragma once

#include "gui/pages/OptionsPage.h"

#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <vector>

class QGroupBox;
class QListWidget;
class QListWidgetItem;

// The option pages of a workspace: on the left a list of the stages, one icon item per page whose
// check box is the stage's Enabled switch, and on the right the page of the selected item. A stage
// that is off draws its image dimmed ("cut"); the selected item of a stage that is on draws it
// highlighted. The pages belong to the view; the host only shows them and routes the check boxes
// through their EnableStage, which may refuse a change (the page shows why).
class COptionsPageHost : public QWidget, public CStageSwitches
{
    Q_OBJECT

public:
    // Creates the list and the group box around the pages, sized for a host of size pixels (the
    // list is 206 wide, the pages start at 219, 4; both scaled with the page font as the view's
    // windows are).
    explicit COptionsPageHost(QWidget* parent = nullptr);

    // Adds page (which the host makes its child) with caption and a 48 x 48 image: its index is
    // the page count before the call, which must equal its section. The page gets the host's
    // document and a Refresh, its item starts dimmed with the check box off, and the page's
    // controls are disabled. False, with nothing added, without a page, caption or image.
    bool AddPage(COptionsPage* page, const QString& caption, const QPixmap& image);
    // Shows the page at index (hiding the one shown) and, if selectItem, selects its item. Nothing
    // for an index out of range or the page already shown.
    void SelectPage(int index, bool selectItem);
    // Asks the page at index to turn its stage on or off; when it accepts and setCheck is true the
    // item's check box follows. Returns whether the page accepted.
    bool SetStageEnabled(int index, bool enable, bool setCheck) override;
    // Whether the item's check box is on; false out of range.
    bool IsStageChecked(int index) const override;
    // The document the pages edit (null for none); passed to every page when it changes.
    void SetDocument(COptionsDocument* doc);
    COptionsDocument* GetDocument() const { return m_Doc.Get(); }
    // Refresh on every page, in section order.
    void RefreshPages();

    // The six stage pages with their captions and images, added in section order. The pages are
    // children of the host.
    void AddStagePages();

    int GetPageCount() const { return static_cast<int>(m_Rows.size()); }
    COptionsPage* GetPage(int index) const;
    // The index of the page shown, or -1 for none.
    int GetShownPage() const { return m_Shown; }
    QListWidget& GetList() { return *m_List; }
    // Whether the item at index draws its image dimmed, and whether it draws it highlighted.
    bool IsStageCut(int index) const;
    bool IsStageHighlighted(int index) const;

    // The list's width and the pages' place in the host, in pixels at the designed font.
    static constexpr int LIST_WIDTH = 206;
    static constexpr int GROUP_LEFT = 210;
    static constexpr int PAGE_LEFT = 219;
    static constexpr int PAGE_TOP = 4;
    static constexpr int IMAGE_SIZE = STAGE_IMAGE_SIZE;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row
    {
        COptionsPage* Page = nullptr;
        QIcon Normal;
        QIcon Cut;
        QIcon Highlighted;
        bool IsCut = true;
        bool Checked = false; // the check state last accepted
    };

    void OnItemChanged(QListWidgetItem* item);
    void OnSelectionChanged();
    void SetItemCheck(int index, bool checked);
    void UpdateLook(int index);
    int IndexOf(const QListWidgetItem* item) const;
    // Host pixels laid out at the designed base units, at the font's actual ones.
    int ScaledX(int pixels) const;
    int ScaledY(int pixels) const;

    QListWidget* m_List = nullptr;
    QGroupBox* m_Group = nullptr;
    std::vector<Row> m_Rows;
    int m_Shown = -1;
    COptionsDocumentPointer m_Doc;
    // Set while the host itself changes a check box, so the change is not taken as the user's.
    bool m_SettingCheck = false;
    QSize m_Base;
};
