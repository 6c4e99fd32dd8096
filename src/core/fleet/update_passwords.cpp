/*
 * Defers the password read until the returned source is called; a typed password then bypasses the
 * settings.
 */
#include "core/fleet/update_passwords.h"

#include "core/settings/settings.h"

namespace {

// Takes both by value, so the coroutine's frame keeps them alive while it is suspended.
QCoro::Task<MinerPasswords> read(std::optional<QString> typed, std::shared_ptr<Settings> settings) {
    if (typed)
        co_return MinerPasswords(*typed);
    co_return co_await settings->minerPasswords();
}

} // namespace

UpdatePasswords::Source UpdatePasswords::from(std::shared_ptr<Settings> settings, std::optional<QString> typed) {
    return [typed = std::move(typed), settings = std::move(settings)]() { return read(typed, settings); };
}
