/*
 * Replaces the step that a click takes, so that the three states follow one another in a fixed
 * ring.
 */
#include "ui/widgets/cycle_check_box.h"

CycleCheckBox::CycleCheckBox(QWidget *parent) : QCheckBox(parent) {
    setTristate(true);
}

void CycleCheckBox::nextCheckState() {
    switch (checkState()) {
    case Qt::Unchecked:
        setCheckState(Qt::Checked);
        break;
    case Qt::Checked:
        setCheckState(Qt::PartiallyChecked);
        break;
    case Qt::PartiallyChecked:
        setCheckState(Qt::Unchecked);
        break;
    }
}
