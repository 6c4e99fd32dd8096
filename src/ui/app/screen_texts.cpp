/*
 * Builds the texts the application's screens show, in whichever of the five supported languages
 * applies. A constant table holds every text as UTF-16 literals; on first use it is turned once
 * into a hash from language code to key to text, which all ScreenTexts objects then share. A
 * ScreenTexts settles its language when it is made, either from a code or from a widget's locale,
 * and falls back to English for a code the table lacks. The methods then look a key up in that
 * language and fill the numbered markers with counts, versions, names or a time. Enum values and
 * halt or plan records are mapped to their keys here, so a caller passes the record and gets a
 * finished sentence.
 */
#include "ui/app/screen_texts.h"

#include "core/fleet/staged_rollout.h"
#include "ui/app/localizations.h"

#include <QHash>
#include <QWidget>

#include <array>

namespace {

// Each text in the languages of the application, in its order: English, Russian, Persian, Chinese,
// Spanish.
struct Entry {
    // The string callers hand to text(), compared exactly and with case. The compiler does not
    // connect a key with its uses, so search for the literal before renaming or removing a row.
    const char16_t *key;
    // Position i belongs to Languages[i]. A sixth text does not compile, but a row with fewer than
    // five does: the remaining pointers are null, and that language gets an empty string for the
    // key. Numbered markers may stand in a different order in each language, since the arguments
    // are matched by number and not by place.
    std::array<const char16_t *, 5> texts;
};

// The codes that select a language, in the same order as the texts of a row. Swapping two codes
// here swaps those languages on every screen. A further language needs a larger array here and in
// Entry and one more text in each row; enlarging only this one would make the loop in texts() read
// past the end of a row.
const std::array<const char16_t *, 5> Languages = {u"en", u"ru", u"fa", u"zh", u"es"};

const std::initializer_list<Entry> Table = {
    {u"filterPlaceholder",
     {u"Filter: address, host, model, platform, build, version",
      u"Фильтр: адрес, хост, модель, платформа, сборка, версия", u"فیلتر: آدرس، میزبان، مدل، پلتفرم، بیلد، نسخه",
      u"筛选：地址、主机、型号、平台、构建、版本",
      u"Filtrar: dirección, host, modelo, plataforma, compilación, versión"}},
    {u"filterName", {u"Filter miners", u"Фильтр майнеров", u"فیلتر ماینرها", u"筛选矿机", u"Filtrar mineros"}},
    {u"statusFilterName", {u"Show miners", u"Показать майнеры", u"نمایش ماینرها", u"显示矿机", u"Mostrar mineros"}},
    {u"statusNew",
     {u"New since the last scan", u"Новые с прошлого сканирования", u"جدید از پویش قبلی", u"上次扫描后新增",
      u"Nuevos desde el último escaneo"}},
    {u"statusMissing", {u"Missing", u"Пропавшие", u"گم‌شده", u"缺失", u"Ausentes"}},
    {u"statusMoved", {u"Moved", u"Перемещённые", u"جابه‌جاشده", u"已移动", u"Movidos"}},
    {u"statusChanged",
     {u"Version changed outside Tavro", u"Версия изменена вне Tavro", u"نسخه بیرون از Tavro تغییر کرد",
      u"版本在 Tavro 之外更改", u"Versión cambiada fuera de Tavro"}},
    {u"changesNew", {u"%1 new", u"новых: %1", u"%1 جدید", u"新增 %1", u"%1 nuevos"}},
    {u"changesMissing", {u"%1 missing", u"пропало: %1", u"%1 گم‌شده", u"缺失 %1", u"%1 ausentes"}},
    {u"changesMoved", {u"%1 moved", u"перемещено: %1", u"%1 جابه‌جاشده", u"移动 %1", u"%1 movidos"}},
    {u"changesChanged", {u"%1 changed", u"изменено: %1", u"%1 تغییرکرده", u"更改 %1", u"%1 cambiados"}},
    {u"changesSince", {u"%1 since %2", u"%1 с %2", u"%1 از %2", u"自 %2 以来：%1", u"%1 desde %2"}},
    {u"changesNone",
     {u"Nothing changed since %1", u"Ничего не изменилось с %1", u"از %1 چیزی تغییر نکرده", u"自 %1 以来无变化",
      u"Nada cambió desde %1"}},
    {u"statusAll", {u"All miners", u"Все майнеры", u"همه ماینرها", u"全部矿机", u"Todos los mineros"}},
    {u"statusSelected", {u"Selected", u"Выбранные", u"انتخاب‌شده", u"已选择", u"Seleccionados"}},
    {u"statusFailed", {u"Failed", u"С ошибкой", u"ناموفق", u"失败", u"Con error"}},
    {u"statusUpdated", {u"Updated", u"Обновлённые", u"به‌روزشده", u"已更新", u"Actualizados"}},
    {u"statusUpdateAvailable",
     {u"Update available", u"Есть обновление", u"به‌روزرسانی موجود", u"有可用更新",
      u"Actualización disponible"}},
    {u"compactRows",
     {u"Compact rows", u"Компактные строки", u"ردیف‌های فشرده", u"紧凑行", u"Filas compactas"}},
    {u"exportCsv",
     {u"Export shown miners as CSV", u"Экспорт показанных майнеров в CSV",
      u"خروجی CSV از ماینرهای نمایش‌داده‌شده", u"将显示的矿机导出为 CSV",
      u"Exportar los mineros mostrados a CSV"}},
    {u"exportTitle", {u"Export miners", u"Экспорт майнеров", u"خروجی ماینرها", u"导出矿机", u"Exportar mineros"}},
    {u"exported",
     {u"Miners exported: %1", u"Экспортировано майнеров: %1", u"خروجی %1 ماینر گرفته شد", u"已导出 %1 台矿机",
      u"Mineros exportados: %1"}},
    {u"exportFailed",
     {u"The miners could not be exported", u"Не удалось экспортировать майнеров", u"خروجی گرفتن از ماینرها ممکن نشد",
      u"无法导出矿机", u"No se pudieron exportar los mineros"}},
    {u"selectFailed",
     {u"Select failed", u"Выбрать неудачные", u"انتخاب ناموفق‌ها", u"选择失败的",
      u"Seleccionar fallidos"}},
    {u"selectFailedHint",
     {u"Select the miners whose last update failed, to retry them",
      u"Выбрать майнеры, чьё последнее обновление не удалось, чтобы повторить его",
      u"ماینرهایی که آخرین به‌روزرسانی‌شان ناموفق بود برای تلاش "
      u"دوباره "
      u"انتخاب "
      u"شوند",
      u"选择上次更新失败的矿机以便重试",
      u"Seleccionar los mineros cuya última actualización falló, para reintentarla"}},
    {u"stopAfterRunning",
     {u"Stop after running", u"Остановить после текущих", u"توقف پس از اجرای فعلی", u"运行中的完成后停止",
      u"Detener tras las en curso"}},
    {u"stopAfterRunningHint",
     {u"Start no further miners; the updates running now finish",
      u"Не запускать новые майнеры; текущие обновления завершатся",
      u"ماینر دیگری شروع نشود؛ به‌روزرسانی‌های در حال اجرا تمام "
      u"می‌شوند",
      u"不再启动更多矿机；正在进行的更新会完成", u"No iniciar más mineros; las actualizaciones en curso terminan"}},
    {u"cancelNow", {u"Cancel now", u"Отменить сейчас", u"لغو فوری", u"立即取消", u"Cancelar ahora"}},
    {u"cancelNowHint",
     {u"Cut the running transfers now; those miners may need a new update",
      u"Прервать текущие передачи сейчас; этим майнерам может понадобиться новое обновление",
      u"انتقال‌های در حال اجرا همین حالا قطع شوند؛ ممکن است این ماینرها به‌روزرسانی دوباره لازم داشته باشند",
      u"立即中断正在进行的传输；这些矿机可能需要重新更新",
      u"Cortar ahora las transferencias en curso; esos mineros pueden necesitar una nueva actualización"}},
    {u"confirmUpdateTitle",
     {u"Update %1 miners?", u"Обновить майнеры: %1?", u"%1 ماینر به‌روزرسانی شود؟",
      u"更新 %1 台矿机？", u"¿Actualizar %1 mineros?"}},
    {u"confirmFromTo", {u"From %1 to %2", u"С %1 на %2", u"از %1 به %2", u"从 %1 到 %2", u"De %1 a %2"}},
    {u"confirmSkipped",
     {u"Already on the offered version, not flashed again: %1",
      u"Уже на предлагаемой версии, повторно не прошиваются: %1",
      u"از قبل روی نسخه پیشنهادی، دوباره فلش نمی‌شوند: %1",
      u"已是提供的版本，不再重复刷写：%1", u"Ya tienen la versión ofrecida, no se vuelven a flashear: %1"}},
    {u"confirmNoOffer",
     {u"No update in the channel: %1", u"Нет обновления в канале: %1",
      u"بدون به‌روزرسانی در کانال: %1", u"频道中无更新：%1",
      u"Sin actualización en el canal: %1"}},
    {u"confirmCanaryWave",
     {u"Wave 1, canary: %1 miners", u"Волна 1, канарейка: %1 майнеров", u"موج ۱، قناری: %1 ماینر",
      u"第 1 波（金丝雀）：%1 台矿机", u"Oleada 1, canario: %1 mineros"}},
    {u"confirmWave",
     {u"Wave %1: %2 miners", u"Волна %1: %2 майнеров", u"موج %1: %2 ماینر", u"第 %1 波：%2 台矿机",
      u"Oleada %1: %2 mineros"}},
    {u"confirmHidden",
     {u"Selected but hidden by the filter, not updated: %1", u"Выбраны, но скрыты фильтром, не обновляются: %1",
      u"انتخاب‌شده ولی پنهان با فیلتر، به‌روزرسانی نمی‌شوند: %1",
      u"已选但被筛选隐藏，不更新：%1", u"Seleccionados pero ocultos por el filtro, no se actualizan: %1"}},
    {u"includeHidden",
     {u"Update the hidden miners too", u"Обновить и скрытые майнеры",
      u"ماینرهای پنهان هم به‌روزرسانی شوند", u"同时更新隐藏的矿机",
      u"Actualizar también los mineros ocultos"}},
    {u"selectionHidden",
     {u"%1 selected, %2 of them hidden by the filter", u"Выбрано %1, из них %2 скрыты фильтром",
      u"%1 انتخاب‌شده، %2 از آن‌ها با فیلتر پنهان", u"已选 %1 台，其中 %2 台被筛选隐藏",
      u"%1 seleccionados, %2 ocultos por el filtro"}},
    {u"confirmMode", {u"Mode: %1", u"Режим: %1", u"حالت: %1", u"方式：%1", u"Modo: %1"}},
    {u"confirmDowngrade",
     {u"Downgrade to an older version: %1", u"Откат на более старую версию: %1",
      u"بازگشت به نسخه قدیمی‌تر: %1", u"降级到较旧版本：%1",
      u"Bajada a una versión anterior: %1"}},
    {u"canaryChoice",
     {u"Canary wave (miners, or a percentage such as 5%)", u"Пробная волна (число майнеров или процент, например 5%)",
      u"موج آزمایشی (تعداد ماینرها یا درصدی مانند 5%)", u"试点批次（矿机数量，或百分比，例如 5%）",
      u"Oleada de prueba (mineros, o un porcentaje como 5%)"}},
    {u"haltChoice",
     {u"Halt when more than this percentage failed", u"Остановить, если не удалось больше этого процента",
      u"توقف وقتی بیش از این درصد ناموفق باشد", u"失败比例超过此百分比时暂停",
      u"Detener cuando falle más de este porcentaje"}},
    {u"notFlashedTitle",
     {u"Not updated:", u"Не обновляются:", u"به‌روزرسانی نمی‌شوند:", u"不更新：",
      u"No se actualizan:"}},
    {u"reasonAlreadyCurrent", {u"already on %1", u"уже на %1", u"از قبل روی %1", u"已是 %1", u"ya tiene %1"}},
    {u"reasonNoOffer",
     {u"no update in the channel", u"нет обновления в канале", u"بدون به‌روزرسانی در کانال",
      u"频道中无更新", u"sin actualización en el canal"}},
    {u"reasonVersionNotOffered",
     {u"version %1 is not offered to it", u"версия %1 ему не предлагается",
      u"نسخه %1 به آن پیشنهاد نمی‌شود", u"未向其提供版本 %1", u"no se le ofrece la versión %1"}},
    {u"reasonHidden",
     {u"hidden by the filter", u"скрыт фильтром", u"با فیلتر پنهان است", u"被筛选隐藏", u"oculto por el filtro"}},
    {u"versionChoice",
     {u"Version to install", u"Устанавливаемая версия", u"نسخه برای نصب", u"要安装的版本", u"Versión a instalar"}},
    {u"versionFirstEntry",
     {u"First offered in the channel", u"Первая предложенная в канале", u"نخستین نسخه پیشنهادی کانال",
      u"频道中首个提供的版本", u"La primera ofrecida en el canal"}},
    {u"versionLacking",
     {u"%1 is not offered to: %2", u"%1 не предлагается для: %2",
      u"%1 به این ماینرها پیشنهاد نمی‌شود: %2", u"%1 未提供给：%2",
      u"%1 no se ofrece a: %2"}},
    {u"reinstall",
     {u"Flash the miners already on the offered version too",
      u"Прошить и майнеры, уже работающие на предлагаемой версии",
      u"ماینرهایی که از قبل روی نسخه پیشنهادی هستند هم فلش شوند", u"也刷写已是提供版本的矿机",
      u"Flashear también los mineros que ya tienen la versión ofrecida"}},
    {u"confirmUpdate", {u"Update", u"Обновить", u"به‌روزرسانی", u"更新", u"Actualizar"}},
    {u"unknownVersion", {u"unknown", u"неизвестно", u"نامشخص", u"未知", u"desconocida"}},
    {u"fleetHeldElsewhere",
     {u"Another Tavro process is updating the miners", u"Другой процесс Tavro обновляет майнеры",
      u"فرایند دیگری از Tavro در حال به‌روزرسانی ماینرهاست",
      u"另一个 Tavro 进程正在更新矿机", u"Otro proceso de Tavro está actualizando los mineros"}},
    {u"updateMode",
     {u"Update mode", u"Режим обновления", u"حالت به‌روزرسانی", u"更新方式", u"Modo de actualización"}},
    {u"allAtOnce", {u"All at once", u"Все сразу", u"همه با هم", u"全部同时", u"Todos a la vez"}},
    {u"staged", {u"Staged", u"Поэтапно", u"مرحله‌ای", u"分批", u"Por etapas"}},
    {u"wave", {u"Wave %1 of %2", u"Волна %1 из %2", u"موج %1 از %2", u"第 %1 / %2 批", u"Oleada %1 de %2"}},
    {u"haltedCanary",
     {u"Halted: the canary wave failed (%1 of %2 miners)",
      u"Остановлено: контрольная волна не прошла (%1 из %2 майнеров)",
      u"متوقف شد: موج آزمایشی ناموفق بود (%1 از %2 ماینر)", u"已暂停：试点批次失败（%1 / %2 台矿机）",
      u"Detenido: falló la oleada de prueba (%1 de %2 mineros)"}},
    {u"haltedShare",
     {u"Halted: %1% failed, more than %2%", u"Остановлено: ошибок %1%, больше %2%", u"متوقف شد: %1٪ ناموفق، بیش از %2٪",
      u"已暂停：失败比例 %1%，超过 %2%", u"Detenido: falló el %1 %, más del %2 %"}},
    {u"haltedNotBack",
     {u"Halted: %1 did not come back with version %2 within %3 s", u"Остановлено: %1 не вернулся с версией %2 за %3 с",
      u"متوقف شد: %1 در %3 ثانیه با نسخه %2 برنگشت", u"已暂停：%1 未在 %3 秒内以版本 %2 恢复",
      u"Detenido: %1 no volvió con la versión %2 en %3 s"}},
    {u"resumeRollout", {u"Resume", u"Продолжить", u"ادامه", u"继续", u"Reanudar"}},
    {u"retryFailed",
     {u"Retry failed", u"Повторить неудачные", u"تلاش دوباره ناموفق‌ها", u"重试失败的",
      u"Reintentar fallidos"}},
    {u"stopRollout",
     {u"Stop rollout", u"Остановить развёртывание", u"توقف به‌روزرسانی مرحله‌ای",
      u"停止分批更新", u"Detener el despliegue"}},
    {u"rollbackOf",
     {u"%1 (rolls back %2)", u"%1 (откат %2)", u"%1 (بازگرداندن %2)", u"%1（回滚 %2）", u"%1 (revierte %2)"}},
    {u"rollbackRollout",
     {u"Roll back this rollout", u"Откатить это развёртывание",
      u"بازگرداندن این مرحله‌بندی انتشار", u"回滚此分批发布",
      u"Revertir este despliegue"}},
    {u"rollbackTitle",
     {u"Roll back %1 miners of rollout %2?", u"Откатить майнеры развёртывания %2: %1?",
      u"%1 ماینر از مرحله‌بندی انتشار %2 بازگردانده شود؟",
      u"回滚分批发布 %2 中的 %1 台矿机？", u"¿Revertir %1 mineros del despliegue %2?"}},
    {u"rollbackLine", {u"%1: %2 to %3", u"%1: с %2 на %3", u"%1: از %2 به %3", u"%1：从 %2 到 %3", u"%1: de %2 a %3"}},
    {u"rollbackBlocked",
     {u"Cannot be rolled back:", u"Нельзя откатить:", u"قابل بازگرداندن نیستند:", u"无法回滚：",
      u"No se pueden revertir:"}},
    {u"rollbackNothing",
     {u"Nothing in rollout %1 can be rolled back", u"В развёртывании %1 нечего откатить",
      u"در مرحله‌بندی انتشار %1 چیزی برای بازگرداندن نیست",
      u"分批发布 %1 中没有可回滚的矿机", u"No hay nada que revertir en el despliegue %1"}},
    {u"rollbackConfirm", {u"Roll back", u"Откатить", u"بازگرداندن", u"回滚", u"Revertir"}},
    {u"closeTitle",
     {u"Stop the update and close?", u"Остановить обновление и закрыть?",
      u"به‌روزرسانی متوقف و برنامه بسته شود؟", u"停止更新并关闭？",
      u"¿Detener la actualización y cerrar?"}},
    {u"closeUpdating",
     {u"Miners are being updated right now. Closing cuts their transfers at once: those miners may need a new "
      u"update. The update history records them as cancelled.",
      u"Сейчас обновляются майнеры. Закрытие сразу прервёт передачу: этим майнерам может потребоваться новое "
      u"обновление. В истории обновлений они будут отмечены как отменённые.",
      u"هم‌اکنون ماینرها در حال به‌روزرسانی هستند. بستن برنامه انتقال‌ها را فوراً قطع می‌کند: ممکن است این ماینرها "
      u"به به‌روزرسانی دوباره نیاز داشته باشند. تاریخچهٔ به‌روزرسانی آن‌ها را لغوشده ثبت می‌کند.",
      u"矿机正在更新。关闭将立即中断传输：这些矿机可能需要重新更新。更新历史会将其记录为已取消。",
      u"Se están actualizando mineros. Cerrar corta sus transferencias de inmediato: esos mineros pueden necesitar "
      u"una nueva actualización. El historial de actualizaciones los registra como cancelados."}},
    {u"closeRolloutWaiting",
     {u"A staged rollout is waiting to go on. Closing leaves it where it stands: after the next start it is shown "
      u"as interrupted and can be resumed, here or with tavro-cli rollout resume.",
      u"Поэтапное развёртывание ожидает продолжения. Закрытие оставит его как есть: после следующего запуска оно "
      u"будет показано как прерванное, и его можно будет продолжить здесь или командой tavro-cli rollout resume.",
      u"یک مرحله‌بندی انتشار منتظر ادامه است. بستن برنامه آن را همان‌جا که هست نگه می‌دارد: پس از اجرای بعدی "
      u"به‌صورت قطع‌شده نشان داده می‌شود و می‌توان آن را اینجا یا با \u2068tavro-cli rollout resume\u2069 ادامه داد.",
      u"分批发布正在等待继续。关闭会让它停在当前位置：下次启动后它会显示为已中断，可以在这里或用 "
      u"tavro-cli rollout resume 继续。",
      u"Un despliegue por etapas está esperando para continuar. Cerrar lo deja donde está: en el próximo inicio "
      u"aparece como interrumpido y se puede reanudar aquí o con tavro-cli rollout resume."}},
    {u"closeRolloutTitle",
     {u"Close while the rollout waits?", u"Закрыть, пока развёртывание ждёт?",
      u"بستن برنامه در حالی که انتشار منتظر است؟", u"在分批发布等待时关闭？",
      u"¿Cerrar mientras el despliegue espera?"}},
    {u"closeLeave", {u"Close", u"Закрыть", u"بستن", u"关闭", u"Cerrar"}},
    {u"interruptedRollout",
     {u"Rollout %1 was interrupted: %2 of %3 miners had not ended",
      u"Развёртывание %1 было прервано: %2 из %3 майнеров не завершены",
      u"مرحله‌بندی انتشار \u2068%1\u2069 قطع شد: %2 از %3 ماینر تمام نشده بودند",
      u"分批发布 %1 被中断：%3 台矿机中有 %2 台未完成",
      u"El despliegue %1 se interrumpió: %2 de %3 mineros no habían terminado"}},
    {u"rolloutInterruptedTitle",
     {u"A rollout was interrupted", u"Развёртывание было прервано",
      u"یک مرحله‌بندی انتشار قطع شده است", u"有分批发布被中断",
      u"Un despliegue se interrumpió"}},
    {u"closeKeep", {u"Keep running", u"Продолжить работу", u"ادامهٔ کار", u"继续运行", u"Seguir en marcha"}},
    {u"closeAnyway", {u"Stop and close", u"Остановить и закрыть", u"توقف و بستن", u"停止并关闭", u"Detener y cerrar"}},
    {u"rollbackNotFound",
     {u"no longer found", u"больше не найден", u"دیگر پیدا نمی‌شود", u"已找不到",
      u"ya no se encuentra"}},
    {u"rollbackPreviousUnknown",
     {u"no version reported before the rollout", u"до развёртывания версия не сообщалась",
      u"پیش از مرحله‌بندی انتشار نسخه‌ای گزارش نشده بود", u"发布前未上报版本",
      u"no informó versión antes del despliegue"}},
    {u"rollbackUnreadable",
     {u"its information or catalogue could not be read", u"не удалось прочитать его данные или каталог",
      u"اطلاعات یا فهرست آن خوانده نشد", u"无法读取其信息或目录", u"no se pudo leer su información o su catálogo"}},
    {u"rollbackAlreadyPrevious",
     {u"already runs %1", u"уже работает на %1", u"از قبل روی %1 است", u"已在运行 %1", u"ya tiene %1"}},
    {u"rollbackChangedSince",
     {u"runs %1 now, not %2 that the rollout installed", u"сейчас работает на %1, а не на %2 из развёртывания",
      u"اکنون روی %1 است، نه %2 که نصب شده بود", u"现运行 %1，而非发布安装的 %2",
      u"ahora tiene %1, no %2 que instaló el despliegue"}},
    {u"rollbackNotOffered",
     {u"%1 is no longer offered for %2", u"%1 больше не предлагается для %2",
      u"%1 دیگر برای %2 پیشنهاد نمی‌شود", u"%1 已不再提供给 %2", u"%1 ya no se ofrece para %2"}},
    {u"haltedWindow",
     {u"Halted: the maintenance window closed at %1", u"Остановлено: окно обслуживания закрылось в %1",
      u"متوقف شد: بازه نگهداری در %1 بسته شد", u"已暂停：维护时段已于 %1 结束",
      u"Detenido: la ventana de mantenimiento se cerró a las %1"}},
    {u"startsIn", {u"Starts in %1", u"Начало через %1", u"شروع تا %1 دیگر", u"%1 后开始", u"Empieza en %1"}},
    {u"nextWaveIn",
     {u"Next wave in %1", u"Следующая волна через %1", u"موج بعدی تا %1 دیگر", u"%1 后开始下一批",
      u"Siguiente oleada en %1"}},
    {u"windowOpensIn",
     {u"Maintenance window opens in %1", u"Окно обслуживания откроется через %1",
      u"بازه نگهداری تا %1 دیگر باز می‌شود", u"维护时段将在 %1 后开始",
      u"La ventana de mantenimiento se abre en %1"}},
    {u"scheduleStartAt", {u"Start at", u"Начать в", u"شروع در", u"开始时间", u"Empezar a las"}},
    {u"scheduleUntil", {u"Until", u"До", u"تا", u"截止时间", u"Hasta las"}},
    {u"scheduleWavePause",
     {u"Pause between waves (minutes)", u"Пауза между волнами (минуты)", u"مکث بین موج‌ها (دقیقه)",
      u"批次间暂停（分钟）", u"Pausa entre oleadas (minutos)"}},
    {u"scanProgress",
     {u"Checked %1 of %2 addresses · miners found: %3", u"Проверено %1 из %2 адресов · найдено майнеров: %3",
      u"%1 از %2 آدرس بررسی شد · %3 ماینر پیدا شد", u"已检查 %1 / %2 个地址 · 找到 %3 台矿机",
      u"%1 de %2 direcciones comprobadas · mineros encontrados: %3"}},
    {u"shown",
     {u"Shown: %1 of %2 miners", u"Показано %1 из %2 майнеров", u"نمایش: %1 از %2 ماینر", u"显示 %1 / %2 台矿机",
      u"Mostrados: %1 de %2 mineros"}},
    {u"models", {u"Models", u"Модели", u"مدل‌ها", u"型号", u"Modelos"}},
    {u"firmware", {u"Firmware", u"Прошивки", u"فریمور", u"固件", u"Firmware"}},
    {u"failures", {u"Failed: %1", u"С ошибкой: %1", u"ناموفق: %1", u"失败：%1", u"Con error: %1"}},
    {u"notReported", {u"not reported", u"нет данных", u"گزارش نشده", u"未上报", u"sin datos"}},
    {u"more", {u"+%1 more", u"ещё %1", u"%1 مورد دیگر", u"另有 %1 项", u"%1 más"}},
    {u"sortBy",
     {u"Sort by %1", u"Сортировать: %1", u"مرتب‌سازی بر اساس %1", u"按%1排序", u"Ordenar por %1"}},
    {u"sortedAscending", {u"sorted ascending", u"по возрастанию", u"صعودی", u"升序", u"orden ascendente"}},
    {u"sortedDescending", {u"sorted descending", u"по убыванию", u"نزولی", u"降序", u"orden descendente"}},
    {u"openMenu",
     {u"Open navigation menu", u"Открыть меню навигации", u"باز کردن منوی پیمایش", u"打开导航菜单",
      u"Abrir el menú de navegación"}},
    {u"navigationMenu", {u"Navigation menu", u"Меню навигации", u"منوی پیمایش", u"导航菜单", u"Menú de navegación"}},
    {u"switchToDark",
     {u"Switch to the dark theme", u"Включить тёмную тему", u"تغییر به پوسته تیره", u"切换到深色主题",
      u"Cambiar al tema oscuro"}},
    {u"switchToLight",
     {u"Switch to the light theme", u"Включить светлую тему", u"تغییر به پوسته روشن", u"切换到浅色主题",
      u"Cambiar al tema claro"}},
    {u"rowSelected", {u"selected", u"выбран", u"انتخاب‌شده", u"已选择", u"seleccionado"}},
    {u"rowNotSelected", {u"not selected", u"не выбран", u"انتخاب‌نشده", u"未选择", u"no seleccionado"}},
    {u"history",
     {u"Update history", u"История обновлений", u"تاریخچه به‌روزرسانی", u"更新历史",
      u"Historial de actualizaciones"}},
    {u"historyMinerFilter",
     {u"Miner: address or host name", u"Майнер: адрес или имя хоста", u"ماینر: آدرس یا نام میزبان",
      u"矿机：地址或主机名", u"Minero: dirección o nombre de host"}},
    {u"historyRolloutFilter",
     {u"Rollout", u"Развёртывание", u"مرحله‌بندی انتشار", u"分批发布", u"Despliegue"}},
    {u"historyOutcomeFilter",
     {u"Show outcomes", u"Показать результаты", u"نمایش نتیجه‌ها", u"显示结果", u"Mostrar resultados"}},
    {u"outcomeAll",
     {u"All outcomes", u"Все результаты", u"همه نتیجه‌ها", u"全部结果", u"Todos los resultados"}},
    {u"outcomeSucceeded", {u"Succeeded", u"Успешно", u"موفق", u"成功", u"Correcta"}},
    {u"outcomeFailed", {u"Failed", u"С ошибкой", u"ناموفق", u"失败", u"Con error"}},
    {u"outcomeNoUpdate",
     {u"No update", u"Нет обновления", u"بدون به‌روزرسانی", u"无可用更新", u"Sin actualización"}},
    {u"outcomeUnreadable", {u"Unreadable", u"Не прочитан", u"خوانده نشد", u"无法读取", u"Ilegible"}},
    {u"outcomeNotStarted", {u"Not started", u"Не начато", u"شروع نشد", u"未开始", u"No iniciada"}},
    {u"outcomeNotConfirmed", {u"Not confirmed", u"Не подтверждено", u"تأیید نشد", u"未确认", u"No confirmada"}},
    {u"outcomeAlreadyCurrent",
     {u"Already current", u"Уже актуально", u"از قبل به‌روز", u"已是最新", u"Ya actualizada"}},
    {u"outcomeCancelled", {u"Cancelled", u"Отменено", u"لغو شد", u"已取消", u"Cancelada"}},
    {u"historyEnded", {u"Ended", u"Завершено", u"پایان", u"结束时间", u"Finalizada"}},
    {u"historyFrom", {u"From", u"С версии", u"از نسخه", u"原版本", u"Desde"}},
    {u"historyTo", {u"To", u"На версию", u"به نسخه", u"目标版本", u"Hasta"}},
    {u"historyChannel", {u"Channel", u"Канал", u"کانال", u"通道", u"Canal"}},
    {u"historyOutcome", {u"Outcome", u"Результат", u"نتیجه", u"结果", u"Resultado"}},
    {u"forgetMissing",
     {u"Forget missing", u"Забыть пропавшие", u"فراموش‌کردن گم‌شده‌ها", u"忘记缺失的",
      u"Olvidar ausentes"}},
    {u"forgetMissingHint",
     {u"Remove the shown missing miners from the farm inventory",
      u"Удалить показанные пропавшие майнеры из учёта фермы",
      u"ماینرهای گم‌شده نمایش‌داده‌شده از فهرست مزرعه حذف شوند",
      u"从矿场清单中删除显示的缺失矿机", u"Quitar los mineros ausentes mostrados del inventario de la granja"}},
    {u"labelSelected",
     {u"Label selected", u"Пометить выбранные", u"برچسب‌زدن انتخاب‌شده‌ها", u"标记所选",
      u"Etiquetar seleccionados"}},
    {u"labelSelectedHint",
     {u"Set the site, rack, position and tags of the selected miners",
      u"Задать площадку, стойку, место и метки выбранных майнеров",
      u"سایت، رک، جایگاه و برچسب‌های ماینرهای انتخاب‌شده را تعیین کنید",
      u"设置所选矿机的场地、机架、位置和标签",
      u"Definir sitio, rack, posición y etiquetas de los mineros seleccionados"}},
    {u"labelTitle",
     {u"Label %1 miners", u"Пометить майнеры: %1", u"برچسب‌زدن %1 ماینر", u"标记 %1 台矿机",
      u"Etiquetar %1 mineros"}},
    {u"labelUnchanged",
     {u"A field left empty stays as it is.", u"Пустое поле остаётся без изменений.",
      u"فیلدی که خالی بماند تغییر نمی‌کند.", u"留空的字段保持不变。",
      u"Un campo vacío queda como está."}},
    {u"labelSite", {u"Site", u"Площадка", u"سایت", u"场地", u"Sitio"}},
    {u"labelRack", {u"Rack", u"Стойка", u"رک", u"机架", u"Rack"}},
    {u"labelPosition", {u"Position", u"Место", u"جایگاه", u"位置", u"Posición"}},
    {u"labelAddTags",
     {u"Add tags", u"Добавить метки", u"افزودن برچسب‌ها", u"添加标签", u"Añadir etiquetas"}},
    {u"labelRemoveTags",
     {u"Remove tags", u"Убрать метки", u"حذف برچسب‌ها", u"移除标签", u"Quitar etiquetas"}},
    {u"labelApply", {u"Apply", u"Применить", u"اعمال", u"应用", u"Aplicar"}},
    {u"macAddress", {u"MAC address", u"MAC-адрес", u"آدرس MAC", u"MAC 地址", u"Dirección MAC"}},
    {u"macColumn", {u"MAC", u"MAC", u"MAC", u"MAC", u"MAC"}},
    {u"labelsColumn", {u"Labels", u"Метки", u"برچسب‌ها", u"标签", u"Etiquetas"}},
    {u"columnsMenu", {u"Columns", u"Столбцы", u"ستون‌ها", u"列", u"Columnas"}},
    {u"siteLabel", {u"site %1", u"площ. %1", u"سایت %1", u"场地 %1", u"sitio %1"}},
    {u"rackLabel", {u"rack %1", u"стойка %1", u"رک %1", u"机架 %1", u"rack %1"}},
    {u"positionLabel", {u"pos %1", u"место %1", u"جایگاه %1", u"位置 %1", u"pos. %1"}},
    {u"historyReason", {u"Reason", u"Причина", u"دلیل", u"原因", u"Motivo"}},
    {u"historyShown",
     {u"Shown: %1 of %2 attempts", u"Показано %1 из %2 попыток", u"نمایش: %1 از %2 تلاش", u"显示 %1 / %2 次尝试",
      u"Mostrados: %1 de %2 intentos"}},
    {u"historyReading", {u"Reading…", u"Чтение…", u"در حال خواندن…", u"正在读取…", u"Leyendo…"}},
    {u"historyReload",
     {u"Reload the update history", u"Перечитать историю обновлений",
      u"بارگذاری دوباره تاریخچه به‌روزرسانی", u"重新载入更新历史",
      u"Volver a cargar el historial de actualizaciones"}},
    {u"historyWaiting",
     {u"Update records waiting to be added to the history: %1. They are added as soon as the file is free.",
      u"Записи об обновлениях, ожидающие добавления в историю: %1. Они будут добавлены, как только файл освободится.",
      u"سوابق به‌روزرسانی در انتظار افزوده شدن به تاریخچه: %1. به محض آزاد شدن فایل افزوده می‌شوند.",
      u"等待加入历史记录的更新记录：%1。文件一旦空闲即会加入。",
      u"Registros de actualización que esperan a añadirse al historial: %1. Se añaden en cuanto el archivo quede "
      u"libre."}},
    {u"historyNewerOwner",
     {u"A newer version of Tavro owns this history: it is shown as far as this version understands it, and "
      u"nothing is recorded into it.",
      u"Эта история принадлежит более новой версии Tavro: она показана настолько, насколько её понимает эта "
      u"версия, и в неё ничего не записывается.",
      u"این تاریخچه متعلق به نسخه جدیدتری از Tavro است: تا جایی که این نسخه می‌فهمد نشان داده می‌شود و چیزی در "
      u"آن ثبت نمی‌شود.",
      u"此历史记录属于更新版本的 Tavro：按本版本能理解的范围显示，且不会向其中记录任何内容。",
      u"Este historial pertenece a una versión más nueva de Tavro: se muestra hasta donde esta versión lo entiende "
      u"y no se registra nada en él."}},
    {u"historyNotRecorded",
     {u"Update attempts that could not be recorded: %1. The first could not because %2",
      u"Не удалось записать попыток обновления: %1. Первую — потому что %2",
      u"تلاش‌های به‌روزرسانی که ثبت نشدند: %1. اولی ثبت نشد چون %2",
      u"无法记录的更新尝试：%1。第一次的原因：%2",
      u"Intentos de actualización que no se pudieron registrar: %1. El primero no, porque %2"}},
    {u"historyUnavailable",
     {u"The update history cannot be read: %1", u"Историю обновлений не удаётся прочитать: %1",
      u"تاریخچه به‌روزرسانی خوانده نمی‌شود: %1", u"无法读取更新历史：%1",
      u"No se puede leer el historial de actualizaciones: %1"}},
    {u"largeRangeTitle",
     {u"Scan %1 addresses?", u"Сканировать %1 адресов?", u"%1 آدرس اسکن شود؟", u"扫描 %1 个地址？",
      u"¿Escanear %1 direcciones?"}},
    {u"largeRangeText",
     {u"The range from %1 to %2 holds more than %3 addresses. A scan of it sends a request to each of them and "
      u"takes a long time.",
      u"Диапазон от %1 до %2 содержит более %3 адресов. Сканирование отправит запрос на каждый из них и займёт "
      u"много времени.",
      u"محدوده %1 تا %2 بیش از %3 آدرس دارد. "
      u"اسکن آن به هر کدام درخواستی می‌فرستد و زمان زیادی می‌برد.",
      u"从 %1 到 %2 的范围包含超过 %3 个地址。扫描会向每个地址发送请求，耗时很长。",
      u"El rango de %1 a %2 contiene más de %3 direcciones. Escanearlo envía una solicitud a cada una y tarda "
      u"mucho."}},
    {u"saveLargeRange", {u"Save", u"Сохранить", u"ذخیره", u"保存", u"Guardar"}},
    {u"passwordList",
     {u"Miner passwords, tried in this order", u"Пароли майнеров, в порядке проверки",
      u"رمزهای عبور ماینر، به همین ترتیب امتحان می‌شوند",
      u"矿机密码，按此顺序尝试", u"Contraseñas de los mineros, probadas en este orden"}},
    {u"passwordAdd", {u"Add password", u"Добавить пароль", u"افزودن رمز عبور", u"添加密码", u"Añadir contraseña"}},
    {u"passwordChange",
     {u"Change password", u"Изменить пароль", u"تغییر رمز عبور", u"更改密码", u"Cambiar contraseña"}},
    {u"passwordRename", {u"Rename", u"Переименовать", u"تغییر نام", u"重命名", u"Renombrar"}},
    {u"passwordRemove", {u"Remove", u"Удалить", u"حذف", u"删除", u"Eliminar"}},
    {u"passwordUp", {u"Move up", u"Выше", u"بالا بردن", u"上移", u"Subir"}},
    {u"passwordDown", {u"Move down", u"Ниже", u"پایین بردن", u"下移", u"Bajar"}},
    {u"passwordName", {u"Name", u"Название", u"نام", u"名称", u"Nombre"}},
    {u"passwordValue", {u"Password", u"Пароль", u"رمز عبور", u"密码", u"Contraseña"}},
    {u"passwordRemoveTitle",
     {u"Remove the password \"%1\"?", u"Удалить пароль «%1»?", u"رمز عبور «%1» حذف شود؟", u"删除密码“%1”？",
      u"¿Eliminar la contraseña «%1»?"}},
    {u"scanRanges",
     {u"More IP ranges: first-last or a block such as 10.0.0.0/24, separated by commas",
      u"Другие диапазоны IP: первый-последний или блок, например 10.0.0.0/24, через запятую",
      u"محدوده‌های IP دیگر: اول-آخر یا بلوکی مانند 10.0.0.0/24، جدا با ویرگول",
      u"更多 IP 范围：起始-结束，或如 10.0.0.0/24 的网段，以逗号分隔",
      u"Más rangos IP: primera-última o un bloque como 10.0.0.0/24, separados por comas"}},
    {u"scanRangesTotal",
     {u"Addresses to scan: %1", u"Адресов для сканирования: %1", u"آدرس‌های اسکن: %1", u"要扫描的地址：%1",
      u"Direcciones a escanear: %1"}},
    {u"rolloutCanary",
     {u"Staged update: canary wave ( miners, or a percentage such as 5% )",
      u"Поэтапное обновление: пробная волна ( число майнеров или процент, например 5% )",
      u"به‌روزرسانی مرحله‌ای: موج آزمایشی ( تعداد ماینرها یا درصدی مانند 5% )",
      u"分批更新：试点批次（矿机数量，或百分比，例如 5%）",
      u"Actualización por etapas: oleada de prueba ( mineros, o un porcentaje como 5% )"}},
    {u"rolloutHaltPercent",
     {u"Staged update: halt when more than this percentage failed ( 0 - 100 )",
      u"Поэтапное обновление: остановить, если не удалось больше этого процента ( 0 - 100 )",
      u"به‌روزرسانی مرحله‌ای: توقف وقتی بیش از این درصد ناموفق باشد ( 0 - 100 )",
      u"分批更新：失败比例超过此百分比时停止（0 - 100）",
      u"Actualización por etapas: detener si falla más de este porcentaje ( 0 - 100 )"}},
    {u"rolloutHealthWait",
     {u"Staged update: seconds for each wave's miners to come back ( %1 - %2 )",
      u"Поэтапное обновление: секунды на возвращение майнеров каждой волны ( %1 - %2 )",
      u"به‌روزرسانی مرحله‌ای: ثانیه‌های فرصت بازگشت ماینرهای هر موج ( %1 - %2 )",
      u"分批更新：每批矿机恢复的等待秒数（%1 - %2）",
      u"Actualización por etapas: segundos para que vuelvan los mineros de cada oleada ( %1 - %2 )"}},
    {u"passwordUnreadable",
     {u"The saved miner password cannot be read: %1. Type it again to replace it, or leave the field empty to "
      u"keep it; the other settings can be saved either way.",
      u"Сохранённый пароль майнеров не удаётся прочитать: %1. Введите его снова, чтобы заменить, или оставьте "
      u"поле пустым, чтобы сохранить прежний; остальные настройки можно сохранить в любом случае.",
      u"رمز ذخیره‌شده ماینرها خوانده نمی‌شود: %1. برای جایگزینی دوباره آن را وارد کنید، یا برای نگه‌داشتن آن "
      u"فیلد را خالی بگذارید؛ سایر تنظیمات در هر حال ذخیره می‌شوند.",
      u"无法读取已保存的矿机密码：%1。重新输入以替换它，或将此字段留空以保留它；其他设置都可以照常保存。",
      u"No se puede leer la contraseña guardada de los mineros: %1. Escríbala de nuevo para reemplazarla, o deje "
      u"el campo vacío para conservarla; los demás ajustes se pueden guardar igualmente."}},
};

// Gives the table as language code, then key, then text. The outer level serves the constructor,
// which only asks whether a language exists, and the inner one serves text(), which looks up a
// single key.
const QHash<QString, QHash<QString, QString>> &texts() {
    // A function-local static is built by the first call and kept until the program ends. The
    // language guarantees that one thread builds it while others wait, so no lock is needed here.
    // Later calls only read it, and it has to stay constant for that to hold.
    static const QHash<QString, QHash<QString, QString>> table = [] {
        // The inner hashes need no setup: operator[] adds an empty one when a language code is
        // first met. After the loops there are five of them, one for each entry of Languages.
        QHash<QString, QHash<QString, QString>> byLanguage;
        // Rows are taken in the order they are written, and insert() replaces an existing value.
        // If two rows shared a key, the later one would win without any message, so a new key has
        // to be checked against the existing ones.
        for (const Entry &entry : Table) {
            // Spreads one row over the languages. For the row "rowSelected", i = 0 stores
            // "selected" under "en" and i = 4 stores "seleccionado" under "es", both with the same
            // key. The bound comes from Languages while the index also goes into entry.texts,
            // which is why the two arrays must have the same length.
            for (size_t i = 0; i < Languages.size(); ++i)
                byLanguage[QString::fromUtf16(Languages[i])].insert(QString::fromUtf16(entry.key),
                                                                    QString::fromUtf16(entry.texts[i]));
        }
        return byLanguage;
    }();
    // Handing out a reference avoids a copy on each lookup. It stays valid after the call because
    // the table is static and not a local of this call.
    return table;
}

} // namespace

// Accepts only a code that matches the table exactly: "fa" is kept, while "de", "ru_RU", "RU" and
// an empty code all become "en". The condition is evaluated before the chosen branch, so
// languageCode is still intact when contains() reads it and is moved from only afterwards.
// m_locale is made from the settled code, so texts and time format agree even after the fallback.
// Members are initialized in the order the class declares them, so m_languageCode has to be
// declared before m_locale.
ScreenTexts::ScreenTexts(QString languageCode)
    : m_languageCode(texts().contains(languageCode) ? std::move(languageCode) : QStringLiteral("en")),
      m_locale(m_languageCode) {}

// Picks the language from the locale the widget has at this moment. A Qt widget takes its locale
// from its parent unless one was set on it, so a page follows its window. The result does not
// follow later changes: after a language change the caller has to call this again and set its
// texts anew. The widget is dereferenced at once and must not be null.
ScreenTexts ScreenTexts::of(const QWidget *widget) {
    // The locale is reduced to a language code and then passed through supportedLanguage() before
    // the constructor sees it. Should a code still arrive that the table does not have, the
    // constructor turns it into English.
    return ScreenTexts(Localizations::supportedLanguage(AppLocalizations::languageCodeOf(widget->locale())));
}

// Returns the raw text with its markers still in it; filling them is up to the caller, as the
// methods below do. An unknown key is not reported: the result is an empty string, and a later
// arg() on it finds no marker, logs a Qt warning and leaves it empty. There is no fallback to
// English for a single key, so each row needs its text in every language.
QString ScreenTexts::text(const char16_t *key) const {
    // The constructor has made sure that the language exists, so the outer value() finds its hash.
    // It returns that hash by value, which is cheap because Qt containers share their data until
    // one of them is changed. The inner value() yields an empty QString for a key that is not
    // there.
    return texts().value(m_languageCode).value(QString::fromUtf16(key));
}

// Fills the progress line of a scan. With 50 checked, 254 in total and 3 found, the English text
// reads "Checked 50 of 254 addresses · miners found: 3". The three values must keep this order,
// because each translation relies on %1, %2 and %3 meaning the same thing.
QString ScreenTexts::scanProgress(quint64 checked, quint64 total, qint64 found) const {
    // The unsigned counts are cast to the signed type before number() gets them, so they have to
    // stay below 2^63; a larger one would come out negative. All three strings go into one arg()
    // call, which replaces the markers in a single pass.
    return text(u"scanProgress")
        .arg(number(static_cast<qint64>(checked)), number(static_cast<qint64>(total)), number(found));
}

// Names how an update attempt ended, as a short text without markers. The result is never empty
// for a language in the table: a kind without a case of its own reads as "Not started".
QString ScreenTexts::outcome(MinerUpdateOutcome::Kind kind) const {
    // There is no default label, so compilers that check switches over enums can warn when a new
    // kind is added without a case. With a default, such a kind would silently take the text of
    // the last return.
    switch (kind) {
    case MinerUpdateOutcome::Kind::Succeeded:
        return text(u"outcomeSucceeded");
    case MinerUpdateOutcome::Kind::Failed:
        return text(u"outcomeFailed");
    case MinerUpdateOutcome::Kind::NoUpdate:
        return text(u"outcomeNoUpdate");
    case MinerUpdateOutcome::Kind::Unreadable:
        return text(u"outcomeUnreadable");
    case MinerUpdateOutcome::Kind::NotConfirmed:
        return text(u"outcomeNotConfirmed");
    case MinerUpdateOutcome::Kind::AlreadyCurrent:
        return text(u"outcomeAlreadyCurrent");
    case MinerUpdateOutcome::Kind::Cancelled:
        return text(u"outcomeCancelled");
    // Leaves the switch so that the return below serves both this kind and any value outside the
    // enum. The function thus has a return on every path.
    case MinerUpdateOutcome::Kind::NotStarted:
        break;
    }
    // A kind added later ends up here until it gets its own case and its own row in the table, and
    // would be shown as an attempt that was not started.
    return text(u"outcomeNotStarted");
}

// Explains why a staged rollout stopped. The reason decides which fields of the record are read:
// failed and finished for the canary, percent and threshold for the share, miner, version and
// seconds for a miner that stayed away, closedAt for the window. Whoever fills the record has to
// set the fields that belong to its reason; the others are ignored.
QString ScreenTexts::rolloutHalt(const RolloutHalt &halt) const {
    // Every real reason returns from its own case. As there is no default label, a reason added
    // later can be caught by a compiler warning; without a case it would give an empty string.
    switch (halt.reason) {
    case RolloutHalt::Reason::CanaryFailed:
        // The second number is how many miners finished, not how many the wave was planned for:
        // failed 2 and finished 5 give "Halted: the canary wave failed (2 of 5 miners)". The
        // counts must go through number() and become strings. Two bare integers would select the
        // overload of arg() whose second parameter is a field width, which would pad the 2 to five
        // characters and leave %2 in the text.
        return text(u"haltedCanary").arg(number(halt.failed), number(halt.finished));
    case RolloutHalt::Reason::FailedShare:
        // Both values are whole percentages as the record carries them; nothing is computed or
        // compared here. With percent 12 and threshold 10 the text is "Halted: 12% failed, more
        // than 10%". The wording says "more than", so it is true only for a record whose percent
        // lies above its threshold. The percent sign after each marker belongs to the text and
        // stays.
        return text(u"haltedShare").arg(number(halt.percent), number(halt.threshold));
    case RolloutHalt::Reason::NotBack:
        // The miner and version are inserted as they come. Chinese and Persian name the seconds
        // before the version, which works because the markers are numbered. The single arg() call
        // matters here: with chained calls, a miner name containing "%2" would itself be taken for
        // a marker and be replaced by the version.
        return text(u"haltedNotBack").arg(halt.miner, halt.version, number(halt.seconds));
    case RolloutHalt::Reason::WindowClosed:
        // Shows only the time of day; the date of closedAt is dropped and its time zone is not
        // converted. The format comes from the language of the texts and not from the system's
        // settings: in Spanish, half past six in the evening appears as "18:30".
        return text(u"haltedWindow").arg(m_locale.toString(halt.closedAt.time(), QLocale::ShortFormat));
    // A record without a halt is valid input and has no text of its own.
    case RolloutHalt::Reason::None:
        break;
    }
    // The empty string means that there is nothing to explain, so a caller can test for it instead
    // of looking at the reason first.
    return {};
}

// Tells why a plan leaves a miner out. It serves plans for an update and plans for a rollback
// alike, so its keys come from both the "reason" and the "rollback" rows of the table. The texts
// are fragments in lower case, meant to stand beside a miner and not as sentences of their own.
QString ScreenTexts::planReason(const UpdatePlan::Entry &entry) const {
    using Reason = UpdatePlan::Reason;
    // Here too the default label is left out so that a new reason can be noticed when compiling.
    // Until it has a case, it would give an empty string, just like an entry with no reason.
    switch (entry.reason) {
    case Reason::AlreadyCurrent:
        // Uses the target version of the entry, which for this reason is also the one the miner
        // runs. With to set to "2.1" the text is "already on 2.1".
        return text(u"reasonAlreadyCurrent").arg(entry.to);
    case Reason::NoOffer:
        return text(u"reasonNoOffer");
    case Reason::VersionNotOffered:
        // The version named is the one that was asked for, so entry.to must be filled although the
        // miner is not going to get it. NoOffer above has no such version and therefore a text
        // without a marker.
        return text(u"reasonVersionNotOffered").arg(entry.to);
    // This reason and the next two have fixed texts without markers. Giving them an argument would
    // only make Qt log a warning about a missing marker.
    case Reason::PreviousUnknown:
        return text(u"rollbackPreviousUnknown");
    case Reason::NotFound:
        return text(u"rollbackNotFound");
    case Reason::Unreadable:
        return text(u"rollbackUnreadable");
    case Reason::AlreadyPrevious:
        // In a rollback, entry.to is the version to go back to. A miner that already runs it needs
        // no flashing, and the text names that version as the one it runs.
        return text(u"rollbackAlreadyPrevious").arg(entry.to);
    case Reason::ChangedSince:
        // Both versions are needed to show the mismatch, and their order matters: first the one
        // the miner runs now, then the one the rollout put on it. With from "2.2" and installed
        // "2.1" the text is "runs 2.2 now, not 2.1 that the rollout installed". The target in
        // entry.to does not appear.
        return text(u"rollbackChangedSince").arg(entry.from, entry.installed);
    case Reason::PreviousNotOffered:
        // The model is named besides the version because the offer is stated per model: the same
        // version may be missing for one and present for another.
        return text(u"rollbackNotOffered").arg(entry.to, entry.model);
    // An entry without a reason has nothing holding it back, so no text is looked up for it.
    case Reason::None:
        break;
    }
    // Empty for an entry without a reason. A caller that joins a miner's name with this text
    // should check for that, or it is left with a separator and nothing after it.
    return {};
}

// The question above the warning about a large scan range. It carries the number of addresses
// itself, while largeRangeText() below names only the limit that was exceeded.
QString ScreenTexts::largeRangeTitle(quint64 count) const {
    // The cast has the same bound as in scanProgress(). All IPv4 addresses together are about 4.3
    // billion, far below it.
    return text(u"largeRangeTitle").arg(number(static_cast<qint64>(count)));
}

// Explains the warning with the two ends of the range and the limit. The third value is the limit
// and not the size of the range, because the text says "more than %3 addresses"; passing the size
// would make that statement false.
QString ScreenTexts::largeRangeText(const QString &first, const QString &last, quint64 limit) const {
    // The ends are inserted as the caller wrote them, and only the limit is formatted by number().
    // As elsewhere, one call fills all three markers, so the text of an end is not searched for
    // further markers.
    return text(u"largeRangeText").arg(first, last, number(static_cast<qint64>(limit)));
}
