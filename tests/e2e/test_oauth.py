"""The OAuth commands of the real app: the provider descriptions, and a browser sign-in that is cancelled.

The system browser is a stand-in: a desktop entry made the default handler of https links in the app's own XDG
folders, whose program only writes the URL it was given to a file (nothing is fetched)."""

import os
import socket
import time
import urllib.parse

import pytest

from harness import install_fake_browser, invoke, opened_urls, wait_until


def port_open(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


@pytest.fixture
def browser_app(unstarted_app):
    opened = install_fake_browser(unstarted_app)
    unstarted_app.start()
    return unstarted_app, opened


def test_providers_offer_every_address(shared_app):
    assert invoke(shared_app.driver, "oauth_providers") == {"ok": {"google": {"domains": []},
                                                                   "microsoft": {"domains": []}}}


def test_commands_that_need_no_provider(shared_app):
    d = shared_app.driver
    assert invoke(d, "oauth_sign_in", {"provider": "yahoo"}) == {"error": "Unknown provider."}
    assert invoke(d, "oauth_keep", {"handle": "no-such-handle", "accountId": 3}) == \
        {"error": "The sign-in has expired. Sign in again."}
    assert invoke(d, "oauth_discard", {"handle": "no-such-handle"}) == {"ok": None}
    assert invoke(d, "oauth_google_send_as", {"password": "a plain password"}) == {"ok": []}
    assert invoke(d, "oauth_google_send_as", {"password": "\x01oauth:microsoft:3"}) == {"ok": []}
    assert invoke(d, "oauth_cancel_sign_in") == {"ok": None}  # nothing waiting: nothing happens
    assert "error" in invoke(d, "oauth_keep", {"handle": "h"})  # accountId is required
    assert "error" in invoke(d, "oauth_keep", {"handle": "h", "accountId": "3"})


def test_a_cancelled_sign_in(browser_app):
    app, opened = browser_app
    d = app.driver
    d.execute_script("""
        window.__oauthOutcome = null;
        window.__PELORY_HOST__.invoke('oauth_sign_in', {provider: 'google', loginHint: ' ada@example.test '})
          .then(v => { window.__oauthOutcome = {ok: v}; }, e => { window.__oauthOutcome = {error: e}; });
        return true;""")
    urls = wait_until(lambda: opened_urls(opened), 20, what="the sign-in to open the browser")
    assert len(urls) == 1
    url = urllib.parse.urlsplit(urls[0])
    assert url.scheme == "https" and url.path == "/o/oauth2/v2/auth"
    q = dict(urllib.parse.parse_qsl(url.query))
    assert q["response_type"] == "code" and q["code_challenge_method"] == "S256"
    assert len(q["code_challenge"]) == 43 and len(q["state"]) == 22
    assert q["login_hint"] == "ada@example.test" and q["prompt"] == "consent select_account"
    redirect = urllib.parse.urlsplit(q["redirect_uri"])
    assert redirect.scheme == "http" and redirect.hostname == "127.0.0.1" and redirect.path == ""
    assert port_open(redirect.port)

    # The wait begins once the opener has answered; a cancel before that moment is not kept, so ask until it ends.
    def ended():
        outcome = d.execute_script("return window.__oauthOutcome")
        if outcome is None:
            invoke(d, "oauth_cancel_sign_in")
            time.sleep(0.1)
        return outcome

    assert wait_until(ended, 20, what="the sign-in to end") == {"error": "cancelled"}
    assert not port_open(redirect.port)
    assert len(opened_urls(opened)) == 1
