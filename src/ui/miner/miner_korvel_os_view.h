#pragma once

#include "core/fleet/fleet_operations.h"
#include "core/fleet/update_plan.h"
#include "core/history/rollout_record.h"
#include "ui/miner/miner_row_layout.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class BusyButton;
class CycleCheckBox;
class FleetOperations;
class Miner;
class MinerFilterProxy;
class MinerListModel;
class MinerListView;
class MinerManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class ScreenTexts;
class QStackedLayout;
class QToolButton;
class Settings;
class StagedRollout;

// The fleet screen, the home page: the miners of the application's one manager, the scan of the
// configured range, the selection and the bulk update of the selected miners. It keeps no fleet data
// of its own, so a screen built afresh shows the fleet, the selection and the numbers as they are.
//
// For big farms it adds, beside those: the progress of a running scan, a filter by words and by
// status with a summary of the shown rows, sorting by a column title, compact rows, the export of the
// shown rows as CSV, and after a bulk update the selection of the failed miners and a stop that lets
// the running updates finish but starts no further miner.
class MinerKorvelOSView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerKorvelOSView)

public:
    static inline const QString LoadingText = QStringLiteral("Loading...");
    static inline const QString PasswordFailureTitle = QStringLiteral("The miner password could not be read");
    static inline const QString ExportedMessage = QStringLiteral("Exported %1 miners to %2.");
    static inline const QString ExportFailedPrefix = QStringLiteral("Could not export the miners to %1: ");
    static inline const QString CompactRowsNotSaved = QStringLiteral("The compact rows setting could not be saved.");
    static inline const QString ColumnsNotSaved = QStringLiteral("The fleet columns setting could not be saved.");
    static inline const QString ExportFileName = QStringLiteral("tavro-fleet.csv");
    // How often a running scan's progress and the summary are drawn at most.
    static constexpr int ProgressIntervalMs = 100;
    static constexpr int SummaryIntervalMs = 250;
    // Models and firmware versions named in the summary line; the tooltip names all.
    static constexpr int SummaryEntries = 3;

    // The page shows and drives the fleet of `manager`, which outlives it.
    explicit MinerKorvelOSView(MinerManager &manager, QWidget *parent = nullptr);
    ~MinerKorvelOSView() override;

    bool isLoaded() const { return m_settings != nullptr; }
    // Scans and updates are the fleet's operations: they outlive any one page.
    bool isScanning() const;
    bool isUpdating() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    static QCoro::Task<> loadSettings(QPointer<MinerKorvelOSView> self);
    static QCoro::Task<> scan(QPointer<FleetOperations> operations, std::shared_ptr<Settings> settings);
    static QCoro::Task<> updateSelected(QPointer<MinerKorvelOSView> self, QPointer<FleetOperations> operations,
                                        UpdatePlan plan, std::shared_ptr<Settings> settings);
    // The staged form of the bulk update, and what the operator does after a halt.
    static QCoro::Task<> startRollout(QPointer<MinerKorvelOSView> self, QPointer<StagedRollout> rollout,
                                      UpdatePlan plan, std::shared_ptr<Settings> settings);
    // Says what an update of the selection would do, and starts it once the operator agrees.
    void confirmUpdate();
    void startUpdate(UpdatePlan plan);
    // The selected miners the filter shows, in the order shown, and the selected ones it hides.
    std::vector<std::shared_ptr<Miner>> shownSelection() const;
    std::vector<std::shared_ptr<Miner>> hiddenSelection() const;
    enum class RolloutAction { Resume, RetryFailed };
    static QCoro::Task<> continueRollout(QPointer<StagedRollout> rollout, RolloutAction action);
    // An interrupted rollout kept by the history: gone on with from where it stood, or ended.
    static QCoro::Task<> resumeInterrupted(QPointer<MinerKorvelOSView> self, QPointer<StagedRollout> rollout,
                                           RolloutRecord kept, std::shared_ptr<Settings> settings);
    void onAbandonInterruptedPressed();
    static QCoro::Task<> abandonInterrupted(QPointer<MinerKorvelOSView> self, QPointer<StagedRollout> rollout,
                                            RolloutRecord kept);
    void showInterrupted();
    static QCoro::Task<> saveCompactRows(std::shared_ptr<Settings> settings, bool compact);
    static QCoro::Task<> saveColumns(std::shared_ptr<Settings> settings, QString columns);
    void showPasswordFailure(const QString &reason);
    // Why an update or a rollout did not start, when the operator must be told.
    void showRefusal(Refusal refusal, const QString &text);
    void showNotice(bool success, const QString &title, const QString &text, const QString &objectName);

    QWidget *buildLoading();
    void showFleet();
    QWidget *buildFilterRow();
    QWidget *buildStatusRow();
    QWidget *buildToolRow();
    void orderTabs();
    void redraw();
    void showBulkActions();
    void retranslate();
    void onScanPressed();
    void onUpdatePressed();
    void onSelectAllClicked();
    void onRowToggled(int row);
    void onTitleClicked(int row);
    void onSortRequested(int column);
    void showSortState();
    void onCompactToggled(bool compact);
    void showExtraColumns(MinerRowLayout::ExtraColumns extras);
    void onExtraColumnsRequested(MinerRowLayout::ExtraColumns extras);
    void onExportPressed();
    void exportTo(const QString &path);
    void onSelectFailedPressed();
    void onStopAfterRunningPressed();
    void onCancelNowPressed();
    void onStopRolloutPressed();
    void showRollout();
    // The current wave and the halt reason while a staged rollout runs or is halted; empty otherwise.
    QString rolloutText() const;
    void showScanProgress();
    void showInventoryChanges();
    void onForgetMissingPressed();
    void onLabelPressed();
    void showSummary();
    std::vector<std::shared_ptr<Miner>> shownMiners() const;
    Qt::CheckState shownSelectionState();

    MinerManager &m_manager;
    FleetOperations &m_operations;
    StagedRollout &m_rollout;
    std::shared_ptr<Settings> m_settings;
    QStackedLayout *m_stack;
    MinerListModel *m_model = nullptr;
    MinerFilterProxy *m_shown = nullptr;
    MinerListView *m_list = nullptr;
    QLineEdit *m_filter = nullptr;
    QComboBox *m_status = nullptr;
    QToolButton *m_compact = nullptr;
    QToolButton *m_export = nullptr;
    QLabel *m_scanProgress = nullptr;
    QLabel *m_inventoryChanges = nullptr;
    QPushButton *m_forgetMissing = nullptr;
    QPushButton *m_labelSelected = nullptr;
    QProgressBar *m_scanBar = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_selectFailed = nullptr;
    QPushButton *m_stopAfterRunning = nullptr;
    QPushButton *m_cancelNow = nullptr;
    BusyButton *m_scanButton = nullptr;
    QPushButton *m_updateButton = nullptr;
    QPushButton *m_resumeRollout = nullptr;
    QPushButton *m_retryRollout = nullptr;
    QPushButton *m_stopRollout = nullptr;
    QLabel *m_interrupted = nullptr;
    QPushButton *m_resumeInterrupted = nullptr;
    QPushButton *m_abandonInterrupted = nullptr;
    QLabel *m_counter = nullptr;
    CycleCheckBox *m_selectAll = nullptr;
    QTimer m_progressTimer;
    QTimer m_summaryTimer;
    // Selected miners among the shown rows, counted again only after the selection or the rows change.
    std::optional<qsizetype> m_shownSelected;
    qsizetype m_shownSelectable = 0;
};
