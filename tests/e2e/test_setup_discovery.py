"""Account set-up against loopback stand-ins for the outside world: discovery asks the test DNS server and the
autoconfig stand-in that a test-settings build compiles in, and Google's browser sign-in goes to the OAuth provider
stand-in, with XOAUTH2 mail servers for its proof logins. Nothing leaves loopback."""

import os
import time
import urllib.parse

import pytest
from selenium.webdriver.support.ui import Select

from harness import install_fake_browser, opened_urls, wait_until
from setup_stand_ins import (AutoconfigServer, DnsServer, OAuthProvider, XOAuth2Server, build_settings,
                             follow_authorize_url, port_of)
from test_settings import click_button, js, keyring_app_of, open_settings, running, wait_text
from test_setup import click_picker_row, field, run, section_field, set_theme, set_value, shoot, type_into


def autoconfig(imap_host, smtp_host):
    return ('<?xml version="1.0"?>\n<clientConfig version="1.1"><emailProvider id="example.test">'
            f'<incomingServer type="imap"><hostname>{imap_host}</hostname><port>993</port>'
            '<socketType>SSL</socketType><username>%EMAILADDRESS%</username></incomingServer>'
            f'<outgoingServer type="smtp"><hostname>{smtp_host}</hostname><port>587</port>'
            '<socketType>STARTTLS</socketType><username>%EMAILADDRESS%</username></outgoingServer>'
            '</emailProvider></clientConfig>\n')


@pytest.fixture(scope="module")
def settings(pelory_bin):
    s = build_settings(pelory_bin)
    if s.get("PELORY_TEST_SETTINGS") != "ON":
        pytest.skip("needs a build configured with -DPELORY_TEST_SETTINGS=ON")
    return s


@pytest.fixture(scope="module")
def stand_ins(settings, pelory_bin, tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("setup-stand-ins"))
    dns = DnsServer(os.path.join(os.path.dirname(pelory_bin), "tests", "servers", "pelory_test_dns_server"),
                    port_of(settings["PELORY_TEST_DNS_SERVER"]), folder,
                    ["example.test MX 10 mx.example.test",
                     "gsuite.test MX 1 aspmx.l.google.com",
                     "gsuite.test MX 5 mx.gsuite.test"])
    ac = AutoconfigServer(port_of(settings["PELORY_TEST_AUTOCONFIG_CONNECT_TO"]), folder,
                          ["autoconfig.example.test", "example.test", "autoconfig.gsuite.test", "gsuite.test"],
                          {"autoconfig.example.test/mail/config-v1.1.xml":
                           {"status": 200, "body": autoconfig("imap.example.test", "smtp.example.test")}})
    yield dns, ac
    ac.stop()
    dns.stop()


@pytest.fixture
def page(pelory_bin, xserver, tmp_parent):
    app = keyring_app_of(pelory_bin, xserver, tmp_parent)
    opened = install_fake_browser(app)
    for a in running(app):
        yield a, opened


def open_manual_form(d):
    open_settings(d)
    wait_text(d, "No mail accounts yet")
    click_button(d, "Add mail account", "document.querySelector('.setup-list-header')")
    click_picker_row(d, "Other")
    wait_text(d, "Fill in IMAP for receiving, and SMTP or Resend for sending.")


def test_discovery_fills_the_form_and_providers_ask_nothing(page, stand_ins, artifacts):
    app, _ = page
    d = app.driver
    dns, ac = stand_ins
    open_manual_form(d)
    email = field(d, "Email address")

    # A provider's own domain is known from the page's tables: its notice, and nothing is asked.
    set_value(d, email, "ann@yahoo.com")
    wait_text(d, "Mail for yahoo.com is handled by Yahoo, which has its own setup.")

    # A first MX under Google's suffix: the domain's mail is Google's.
    set_value(d, email, "ann@gsuite.test")
    wait_text(d, "Mail for gsuite.test is handled by Google, which has its own setup.", timeout=20)

    set_value(d, email, "user@example.test")
    imap_host = section_field(d, "Incoming mail (IMAP)", "Host")
    wait_until(lambda: imap_host.get_attribute("value") == "imap.example.test", 20, what="the discovered IMAP host")
    assert section_field(d, "Outgoing mail", "Host").get_attribute("value") == "smtp.example.test"
    assert section_field(d, "Outgoing mail", "Port").get_attribute("value") == "587"
    assert section_field(d, "Incoming mail (IMAP)", "Username").get_attribute("value") == "user@example.test"
    wait_text(d, "Found the server settings for example.test.")
    assert "handled by" not in js(d, "return document.querySelector('.setup-form').innerText")

    asked = dns.questions() + ac.requests()
    assert any(q.startswith("example.test ") for q in dns.questions()), dns.questions()
    assert "autoconfig.example.test/mail/config-v1.1.xml" in ac.requests()
    assert not [q for q in asked if "yahoo" in q], asked

    js(d, "document.querySelector('.settings-page-header').scrollIntoView()")
    for theme in ("light", "dark"):
        set_theme(d, theme)
        shoot(app, artifacts, f"found-{theme}")
    set_theme(d, "light")


def form_for_unknown_domain(d):
    """The manual form for an address at a domain that nothing knows: it guesses the "mail." servers (and discovery
    finds nothing to change). Answers the IMAP host field."""
    open_manual_form(d)
    set_value(d, field(d, "Email address"), "ann@nowhere.test")
    imap_host = section_field(d, "Incoming mail (IMAP)", "Host")
    wait_until(lambda: imap_host.get_attribute("value") == "mail.nowhere.test", 5, what="the guessed IMAP host")
    return imap_host


def test_a_typed_imap_port_and_security_stay_while_the_form_waits(page, stand_ins):
    app, _ = page
    d = app.driver
    dns, _ = stand_ins
    imap_host = form_for_unknown_domain(d)

    port = section_field(d, "Incoming mail (IMAP)", "Port")
    type_into(port, "1143")
    Select(section_field(d, "Incoming mail (IMAP)", "Security")).select_by_visible_text("STARTTLS")
    wait_until(lambda: any("nowhere.test" in q for q in dns.questions()), 10, what="the discovery of nowhere.test")
    time.sleep(3)  # the debounce, the discovery's answer and any render after it
    security = js(d, "return arguments[0].value", section_field(d, "Incoming mail (IMAP)", "Security"))
    assert (imap_host.get_attribute("value"), port.get_attribute("value"), security) == (
        "mail.nowhere.test", "1143", "starttls")
    assert section_field(d, "Outgoing mail", "Host").get_attribute("value") == "mail.nowhere.test"


def test_a_typed_imap_port_stays_when_the_user_then_types_the_smtp_host(page, stand_ins):
    app, _ = page
    d = app.driver
    form_for_unknown_domain(d)

    port = section_field(d, "Incoming mail (IMAP)", "Port")
    type_into(port, "1143")
    smtp_host = section_field(d, "Outgoing mail", "Host")
    type_into(smtp_host, "smtp.nowhere.test")
    time.sleep(1)  # any render after the edit
    assert (port.get_attribute("value"), smtp_host.get_attribute("value")) == ("1143", "smtp.nowhere.test")


@pytest.fixture
def google_mail(settings):
    host = settings["PELORY_TEST_GOOGLE_MAIL_HOST"]
    provider = OAuthProvider(port_of(settings["PELORY_TEST_OAUTH_ORIGIN"]))
    imap = XOAuth2Server("imap", host, int(settings["PELORY_TEST_GOOGLE_IMAP_PORT"]))
    smtp = XOAuth2Server("smtp", host, int(settings["PELORY_TEST_GOOGLE_SMTP_PORT"]))
    yield imap, smtp
    smtp.stop()
    imap.stop()
    provider.stop()


def start_google_sign_in(d, opened, address):
    """Starts Google's guided set-up for address; answers the URLs the stand-in browser was given."""
    open_settings(d)
    wait_text(d, "No mail accounts yet")
    click_button(d, "Add mail account", "document.querySelector('.setup-list-header')")
    click_picker_row(d, "Google")
    set_value(d, d.find_element("id", "guided-email"), address)
    click_button(d, "Sign in with Google")
    return wait_until(lambda: opened_urls(opened), 20, what="the sign-in to open the browser")


def test_signing_in_as_another_account_adds_nothing(page, google_mail):
    app, opened = page
    d = app.driver
    imap, smtp = google_mail
    urls = start_google_sign_in(d, opened, "bob@gmail.com")
    url = urllib.parse.urlsplit(urls[0])
    q = dict(urllib.parse.parse_qsl(url.query))
    assert q["login_hint"] == "bob@gmail.com"
    # The user picks another account in the browser: the provider names the one it signed in.
    del q["login_hint"]
    follow_authorize_url(urllib.parse.urlunsplit(url._replace(query=urllib.parse.urlencode(q))))

    wait_text(d, "You signed in as ada@example.test. Sign in as bob@gmail.com.", timeout=30)
    # Both proofs ran for the account the provider named, and nothing was kept.
    assert any(line.startswith("A1 AUTHENTICATE XOAUTH2") for line in imap.received), imap.received
    assert any(line.startswith("AUTH XOAUTH2") for line in smtp.received), smtp.received
    assert run(d, "return (await L.listAccounts()).length") == 0
    assert not js(d, "return document.querySelector('.setup-row')")


def test_a_browser_sign_in_keeps_an_account_on_the_servers_the_build_names(page, google_mail, settings):
    app, opened = page
    d = app.driver
    imap, _ = google_mail
    urls = start_google_sign_in(d, opened, "ada@example.test")
    follow_authorize_url(urls[0])

    wait_until(lambda: js(d, "return document.querySelector('.setup-row')"), 30, what="the account row")
    host, port = settings["PELORY_TEST_GOOGLE_MAIL_HOST"], settings["PELORY_TEST_GOOGLE_IMAP_PORT"]
    detail = js(d, "return document.querySelector('.setup-row-detail').textContent")
    assert detail.startswith(f"ada@example.test · IMAP {host}:{port} · SMTP {host}:"), detail
    # The kept account logs in with its marker: the back end accepts it for the host the page wrote.
    wait_until(lambda: len([x for x in imap.received if "AUTHENTICATE XOAUTH2" in x]) >= 2, 20,
               what="a login of the kept account")
    assert run(d, "return (await L.listAccounts()).map(a => a.oauth)") == ["google"]
