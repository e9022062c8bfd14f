/*
 * Moves each password check to the pool's threads; the lambda owns its strings, so Check returns
 * without waiting and the caller's own need not outlive the call.
 */
#include "accounts/PasswordCheck.h"

#include <boost/asio/post.hpp>

#include "accounts/Passwords.h"

void PasswordCheck::Check(std::string hash, std::string password, std::function<void(bool)> done) {
    boost::asio::post(
        Pool, [hash = std::move(hash), password = std::move(password), done = std::move(done)] {
            bool matches = false;
            try {
                matches = PasswordMatches(hash, password);
            } catch (const std::exception&) {
                // out of memory: refused like a wrong password
            }
            done(matches);
        });
}
