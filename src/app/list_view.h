#pragma once
// The main window's list of textures, a table view over the catalogue's model.
#include <QString>
#include <QTableView>

#include "app/catalogue_model.h"

class QKeyEvent;
class QMouseEvent;

namespace veskar {

// The list view: a click on its empty area removes the selection. It tells whether one of its own
// mouse or key handlers is running, so that a selection made by the user is previewed once the handler
// has returned: a wait inside the handler would let the view re-apply its own, older selection later.
class TListView : public QTableView {
    Q_OBJECT
public:
    explicit TListView(QWidget* parent);

    bool InInputHandler() const { return inputDepth_ > 0; }

    CatalogueModel& Rows() const { return *rows_; }
    int rowCount() const { return rows_->rowCount(); }
    int columnCount() const { return rows_->columnCount(); }
    // A cell's text and a column's caption as the list shows them.
    QString Text(int row, int column) const;
    QString HeaderText(int column) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    template <typename Handler> void InInput(Handler&& handler);
    CatalogueModel* rows_ = nullptr;
    int inputDepth_ = 0;
};

}  // namespace veskar
