#pragma once

#include "ui/widgets/overlay_dialog.h"

class QLabel;
class TavroState;

// The choice of the interface language. The five names are written in their own languages and stay
// the same whatever language is shown; a choice is applied and saved at once.
class LanguageDialog final : public OverlayDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanguageDialog)

public:
    explicit LanguageDialog(TavroState &state, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    QLabel *m_title;
};
