#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

// Keeps the keyboard inside one overlay of a window (a dialog's barrier, the side menu) while the
// overlay is open: everything else the overlay's parent holds is disabled, so that neither Tab nor a
// screen reader nor a key press reaches it, and the focus goes back to where it was once the overlay
// closes. Overlays opened over one another stack; each gives back only what it took.
class ModalScope final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModalScope)

public:
    // The overlay is a child widget of the window part it covers; the scope lives as long as it.
    // A scope destroyed while active (its window torn down) gives nothing back.
    explicit ModalScope(QWidget *overlay);
    ~ModalScope() override;

    // Disables the overlay's siblings and remembers the focus. The overlay then takes the focus.
    void begin();
    // Enables again what begin disabled and gives the focus back.
    void end();
    bool isActive() const { return m_active; }

    // Moves the focus to the next (or previous) control inside scope, round from the last to the
    // first, and never out of it; for the scope widget's focusNextPrevChild.
    static bool cycleFocus(QWidget *scope, bool next);
    // The scope's first control that Tab would reach, or none.
    static QWidget *firstFocusable(QWidget *scope);

private:
    void restoreFocus();

    QPointer<QWidget> m_overlay;
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_previousFocus;
    QList<QPointer<QWidget>> m_disabled;
    bool m_active = false;
};
