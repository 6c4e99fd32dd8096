#pragma once

#include <QCheckBox>

// A three-state tick box whose clicks go from unticked to ticked, from ticked to partly ticked and from
// partly ticked to unticked (Qt's own order passes through partly ticked first).
class CycleCheckBox final : public QCheckBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CycleCheckBox)

public:
    explicit CycleCheckBox(QWidget *parent = nullptr);

protected:
    void nextCheckState() override;
};
