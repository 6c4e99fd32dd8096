/*
 * Holds the interface texts as one compiled-in table and serves them by language code and key. The
 * table is written as UTF-16 literals; orderedValues converts it to Qt strings in stored order,
 * and localizedValues builds a hash of hashes from that, both once, on first use. An
 * AppLocalizations keeps nothing but its language code and reads the shared hash on each lookup,
 * so lookup is where a missing language or key comes to light. The delegate decides from its own
 * list of codes which locales count as supported, and makes the objects.
 */
#include "core/l10n/app_localizations.h"

#include "core/async/failure.h"

#include <QHash>

namespace {

// One key and its text, as pointers to string literals that last for the whole run. No length is
// stored: orderedValues reads each up to its terminating zero, so a zero character inside a text
// would cut it short there.
struct Entry {
    const char16_t *key;
    const char16_t *text;
};

// The texts of one language, under a code in the form languageCodeOf yields, "ru" and not "ru_RU".
// An initializer_list only points at its elements and does not own them: this works because
// storedTable has static storage, whereas a Language filled from braces in a function and then
// returned would hold a dangling list.
struct Language {
    const char16_t *code;
    std::initializer_list<Entry> entries;
};

// The interface texts, exactly as stored: trailing and doubled spaces, combining marks and
// zero-width non-joiners are part of them.
const std::initializer_list<Language> storedTable = {
    {u"en",
     {
         {u"appTitle", u"Korvel Online Updater"},
         {u"ipRangeFirstAddress", u"IP Range: First Address"},
         {u"ipRangeLastAddress", u"IP Range: Last Address"},
         {u"home", u"Home"},
         {u"networkSettings", u"Network Settings"},
         {u"pingTool", u"Ping"},
         {u"eventLog", u"Event Log"},
         {u"checkForUpdates", u"Check for Updates"},
         {u"changeLanguage", u"Change Language"},
         {u"selectLanguage", u"Select Language"},
         {u"updateAvailable", u"Update Available"},
         {u"newVersionAvailable", u"New version %s is now available. Click to download."},
         {u"download", u"Download"},
         {u"cancel", u"Cancel"},
         {u"noUpdateAvailable", u"No Update Available"},
         {u"usingLatestVersion", u"You are already using the latest Version."},
         {u"ok", u"OK"},
         {u"minerPassword", u"Miner Password ( Default : pelko )"},
         {u"selectFirmwareVersion", u"\u064FSelect Firmware Version"},
         {u"selfRefreshInterval", u"Self Refresh Interval ( 0 : Never ) "},
         {u"maxParallelUpdates",
          u"Maximum Parallel Updates ( keep low, avoid overloading upstream connection to miners )"},
         {u"settingsSaved", u"Save Settings"},
         {u"settingsSavedMessage", u"Settings Saved"},
         {u"settingsSavedMessagepop", u"Settings have been saved successfully"},
         {u"availableVersionButton", u"Available Version"},
         {u"selectedMiners", u"Selected"},
         {u"buildName", u"Build Name"},
         {u"currentVersion", u"Current Version"},
         {u"hostName", u"Host Name"},
         {u"ipAddress", u"IP Address"},
         {u"minerModel", u"Miner Model"},
         {u"platForm", u"Platform"},
         {u"installationType", u"Installation Type"},
         {u"scanNetwork", u"Scan Network"},
         {u"updateSelectedMiners", u"Update Selected Miners"},
         {u"selectAll", u"Select All"},
     }},
    {u"ru",
     {
         {u"appTitle", u"Korvel Онлайн Апдейтер"},
         {u"ipRangeFirstAddress", u"IP диапазон: начальный IP"},
         {u"ipRangeLastAddress", u"IP диапазон: конечный IP"},
         {u"home", u"Главная"},
         {u"networkSettings", u"Настройки сети"},
         {u"pingTool", u"Ping"},
         {u"eventLog", u"Журнал событий"},
         {u"checkForUpdates", u"Проверка обновлений"},
         {u"changeLanguage", u"Изменить язык"},
         {u"selectLanguage", u"Выбрать язык"},
         {u"updateAvailable", u"Доступно обновление"},
         {u"newVersionAvailable", u"Доступна новая версия, Нажмите, чтобы загрузить."},
         {u"download", u"Скачать"},
         {u"cancel", u"Отмена"},
         {u"noUpdateAvailable", u"Обновление недоступно"},
         {u"usingLatestVersion", u"Вы уже используете последнюю версию."},
         {u"ok", u"OK"},
         {u"minerPassword", u"Пароль майнера ( по умолчанию: pelko )"},
         {u"selectFirmwareVersion", u"Выберите версию прошивки"},
         {u"selfRefreshInterval", u"Интервал авто сканирования ( 0 : Никогда )"},
         {u"maxParallelUpdates", u"Максимальное количество параллельных обновлений (выбирайте минимальное количество, "
                                 u"избегайте перегрузки исходящего соединения с майнерами)"},
         {u"settingsSaved", u"Сохранить Настройки"},
         {u"settingsSavedMessage", u"Настройки сохранены"},
         {u"settingsSavedMessagepop", u"Настройки были успешно сохранены"},
         {u"availableVersionButton", u"Доступная версия"},
         {u"selectedMiners", u"Selected Miners"},
         {u"buildName", u"Имя сборки"},
         {u"CurrentVersion", u"Текущая версия"},
         {u"hostName", u"Имя хоста"},
         {u"ipAddress", u"IP адрес"},
         {u"minerModel", u"Модель майнера"},
         {u"platForm", u"Платформа"},
         {u"installationType", u"Тип установки"},
         {u"scanNetwork", u"Сканировать сеть"},
         {u"updateSelectedMiners", u"Обновить выбранные майнеры"},
         {u"selectAll", u"выбрать все"},
     }},
    {u"fa",
     {
         {u"appTitle", u"نرم افزار آپدیت خودکار Korvel"},
         {u"ipRangeFirstAddress", u"آدرس IP اول"},
         {u"ipRangeLastAddress", u"آدرس IP آخر"},
         {u"home", u"خانه"},
         {u"networkSettings", u"تنظیمات شبکه"},
         {u"pingTool", u"Ping"},
         {u"eventLog", u"گزارش رویداد"},
         {u"checkForUpdates", u"بررسی بروزرسانی\u200Cها"},
         {u"changeLanguage", u"تغییر زبان"},
         {u"selectLanguage", u"انتخاب زبان"},
         {u"updateAvailable", u"بروزرسانی در دسترس"},
         {u"newVersionAvailable", u"نسخه جدید %s در دسترس است. برای دانلود کلیک کنید."},
         {u"download", u"دانلود"},
         {u"cancel", u"لغو"},
         {u"noUpdateAvailable", u"بروزرسانی در دسترس نیست"},
         {u"usingLatestVersion", u"شما از آخرین نسخه استفاده می\u200Cکنید."},
         {u"ok", u"تایید"},
         {u"minerPassword", u"رمز عبور ماینر ( پیش فرض  : pelko )"},
         {u"selectFirmwareVersion", u"انتخاب نسخه فریمور"},
         {u"selfRefreshInterval", u"( 0 : هرگز ) زمان بروزرسانی"},
         {u"maxParallelUpdates",
          u"حداکثر بروزرسانی\u200C هم زمان (پایین نگه دارید، از بارگذاری بیش از حد اتصال بالا به ماینرها اجتناب کنید)"},
         {u"settingsSaved", u"ذخیره تنظیمات"},
         {u"settingsSavedMessage", u"تنظیمات ذخیره شد"},
         {u"settingsSavedMessagepop", u"تنظیمات با موفقیت ذخیره شد"},
         {u"availableVersionButton", u"نسخه در دسترس"},
         {u"selectedMiners", u"Selected Miners"},
         {u"buildName", u"نام فریمور"},
         {u"CurrentVersion", u"نسخه فعلی"},
         {u"hostName", u"نام میزبان"},
         {u"ipAddress", u"آدرس IP"},
         {u"minerModel", u"مدل ماینر"},
         {u"platForm", u"پلتفرم "},
         {u"installationType", u"نحوه نصب"},
         {u"scanNetwork", u"جستجو شبکه"},
         {u"updateSelectedMiners", u"آپدیت ماینرهای انتخابی"},
         {u"selectAll", u"انتخاب همه"},
     }},
    {u"zh",
     {
         {u"appTitle", u"Korvel Online Updater"},
         {u"ipRangeFirstAddress", u"IP 范围：首地址"},
         {u"ipRangeLastAddress", u"IP 范围：末地址"},
         {u"home", u"首页"},
         {u"networkSettings", u"网络设置"},
         {u"pingTool", u"Ping"},
         {u"eventLog", u"事件日志"},
         {u"checkForUpdates", u"检查更新"},
         {u"changeLanguage", u"切换语言"},
         {u"selectLanguage", u"选择语言"},
         {u"updateAvailable", u"有可用更新"},
         {u"newVersionAvailable", u"新版本 %s 现已可用。点击下载。"},
         {u"download", u"下载"},
         {u"cancel", u"取消"},
         {u"noUpdateAvailable", u"无可用更新"},
         {u"usingLatestVersion", u"您已使用最新版本。"},
         {u"ok", u"确定"},
         {u"minerPassword", u"矿机密码 ( 默认 ：pelko )"},
         {u"selectFirmwareVersion", u"选择固件版本"},
         {u"selfRefreshInterval", u"自刷新间隔 ( 0 ：从不 )"},
         {u"maxParallelUpdates", u"最大并行更新数 ( 请保持较低，以避免矿机连接过载 )"},
         {u"settingsSaved", u"保存设置"},
         {u"settingsSavedMessage", u"设置已保存"},
         {u"settingsSavedMessagepop", u"设置已成功保存"},
         {u"availableVersionButton", u"可用版本"},
         {u"selectedMiners", u"Selected Miners"},
         {u"buildName", u"建構名稱"},
         {u"CurrentVersion", u"当前版本"},
         {u"hostName", u"主機名稱"},
         {u"ipAddress", u"IP 地址"},
         {u"minerModel", u"矿机型号"},
         {u"platForm", u"平台"},
         {u"installationType", u"安装类型"},
         {u"scanNetwork", u"扫描网络"},
         {u"updateSelectedMiners", u"更新选定矿机"},
         {u"selectAll", u"全选"},
     }},
    {u"es",
     {
         {u"appTitle", u"Korvel Online Updater"},
         {u"ipRangeFirstAddress", u"Dirección IP inicial"},
         {u"ipRangeLastAddress", u"Dirección IP final"},
         {u"home", u"Inicio"},
         {u"networkSettings", u"Configuración de red"},
         {u"pingTool", u"Ping"},
         {u"eventLog", u"Registro de eventos"},
         {u"checkForUpdates", u"Buscar actualizaciones"},
         {u"changeLanguage", u"Cambiar idioma"},
         {u"selectLanguage", u"Seleccionar idioma"},
         {u"updateAvailable", u"Actualización disponible"},
         {u"newVersionAvailable", u"Nueva versión %s disponible. Haga clic para descargar."},
         {u"download", u"Descargar"},
         {u"cancel", u"Cancelar"},
         {u"noUpdateAvailable", u"No hay actualizaciones disponibles"},
         {u"usingLatestVersion", u"Ya está utilizando la versión más reciente."},
         {u"ok", u"Aceptar"},
         {u"minerPassword", u"Contraseña del minero ( Predeterminado: pelko )"},
         {u"selectFirmwareVersion", u"Seleccionar versión del firmware"},
         {u"selfRefreshInterval", u"Intervalo de actualización automática ( 0: Nunca )"},
         {u"maxParallelUpdates",
          u"Actualizaciones paralelas máximas ( mantenga bajo, evite sobrecargar la conexión de red )"},
         {u"settingsSaved", u"Guardar configuración"},
         {u"settingsSavedMessage", u"Configuración guardada"},
         {u"settingsSavedMessagepop", u"Configuración guardada con éxito"},
         {u"availableVersionButton", u"Versión disponible"},
         {u"selectedMiners", u"Selected Miners"},
         {u"buildName", u"Nombre de la compilación"},
         {u"CurrentVersion", u"Versión actual"},
         {u"hostName", u"Nombre de host"},
         {u"ipAddress", u"Dirección IP"},
         {u"minerModel", u"Modelo de minero"},
         {u"platForm", u"Plataforma"},
         {u"installationType", u"Tipo de instalación"},
         {u"scanNetwork", u"Buscar en la red"},
         {u"updateSelectedMiners", u"Actualizar mineros seleccionados"},
         {u"selectAll", u"Seleccionar todos"},
     }},
};

} // namespace

// The table is built inside the initialiser of a function-local static, so it is made once even
// when two threads arrive together. Later calls return the same object, so callers may hold on to
// the reference until the program exits.
const QList<QPair<QString, QList<QPair<QString, QString>>>> &AppLocalizations::orderedValues() {
    static const auto table = [] {
        QList<QPair<QString, QList<QPair<QString, QString>>>> result;
        for (const Language &language : storedTable) {
            QList<QPair<QString, QString>> entries;
            // Keeps the written order: the first pair under "en" becomes appTitle with "Korvel
            // Online Updater", the second ipRangeFirstAddress. A key written twice would also
            // appear twice here.
            for (const Entry &entry : language.entries)
                entries.append({QString::fromUtf16(entry.key), QString::fromUtf16(entry.text)});
            result.append({QString::fromUtf16(language.code), entries});
        }
        return result;
    }();
    return table;
}

// Derived from orderedValues, so the two tables cannot drift apart in their texts. QHash iterates
// in no defined order, so code that lists languages or texts needs orderedValues instead. The
// strings are implicitly shared between both tables, so their characters are not held twice.
const QHash<QString, QHash<QString, QString>> &AppLocalizations::localizedValues() {
    static const auto table = [] {
        QHash<QString, QHash<QString, QString>> result;
        for (const auto &[code, entries] : orderedValues()) {
            QHash<QString, QString> texts;
            // insert replaces the value of a key that is already there, so of two entries with the
            // same key in one language the later one would win.
            for (const auto &[key, text] : entries)
                texts.insert(key, text);
            result.insert(code, texts);
        }
        return result;
    }();
    return table;
}

AppLocalizations::AppLocalizations(const QLocale &locale) : AppLocalizations(languageCodeOf(locale)) {}

// Takes the code as given, with no check and no trimming: "en_US" passed here as a string is not
// cut down to "en", and every lookup with it would throw.
AppLocalizations::AppLocalizations(QString languageCode) : m_languageCode(std::move(languageCode)) {}

// Takes what stands before the first underscore: "zh_CN" and "zh_TW" both become "zh". A name
// without an underscore comes back whole, so the C locale gives "C", which has no texts. The
// locale constructor and isSupported both go through here and so agree on the code.
QString AppLocalizations::languageCodeOf(const QLocale &locale) {
    // QLocale names look like "en_US"; the country is ignored.
    return locale.name().section(QLatin1Char('_'), 0, 0);
}

// Resolves the language first and the key second, so the failure tells which was missing: for "de"
// it names the language alone, for "en" with an unknown key it names both.
QString AppLocalizations::lookup(const QString &key) const {
    const auto &table = localizedValues();
    // constFind rather than value(), which would answer a missing entry with a default-constructed
    // one: a wrong key would then show as an empty text instead of raising a failure.
    const auto language = table.constFind(m_languageCode);
    if (language == table.cend())
        throw Failure::withMessage(QStringLiteral("No texts for language \"%1\"").arg(m_languageCode));
    const auto text = language->constFind(key);
    if (text == language->cend())
        throw Failure::withMessage(QStringLiteral("No text \"%1\" for language \"%2\"").arg(key, m_languageCode));
    return *text;
}

// Works on the copy that lookup returns, so the placeholder stays in the shared table for the next
// call. With version "2.4" the English text becomes "New version 2.4 is now available. Click to
// download."; a text without the placeholder comes back as it is.
QString AppLocalizations::newVersionAvailable(const QString &version) const {
    QString text = lookup(QStringLiteral("newVersionAvailable"));
    // Plain replacement, not printf formatting: a percent sign in the version has no special
    // meaning, and inserted text is not searched again.
    text.replace(QStringLiteral("%s"), version);
    return text;
}

bool AppLocalizationsDelegate::isSupported(const QLocale &locale) const {
    // Repeats the codes of storedTable by hand, so a new language has to be added in both places.
    // Missing here, it is reported as unsupported though its texts exist; missing there, it is
    // reported as supported and its first lookup throws.
    static const QStringList supported{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("fa"),
                                       QStringLiteral("zh"), QStringLiteral("es")};
    return supported.contains(AppLocalizations::languageCodeOf(locale));
}

// Does not ask isSupported: for de_DE it still returns an object, and the first text read from
// that throws. Each call makes a new object, which is cheap because it holds only the code.
std::shared_ptr<const AppLocalizations> AppLocalizationsDelegate::load(const QLocale &locale) const {
    return std::make_shared<const AppLocalizations>(locale);
}
