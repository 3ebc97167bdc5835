#!/usr/bin/python3
"""The web page in headless Chromium, driven by Selenium, against `vesk web`
on a fresh sandbox: log in with the keyboard, browse to a file, open its
history, restore an older version and check its bytes on disk, open a
deleted item's history, restore a folder, see the conflict outcome for a
folder in the way, and look at the page at a phone's width. Screenshots go
to the output folder."""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_ZONE = "Asia/Tokyo"  # UTC+9, no daylight saving time


def start_server(bin_dir, sandbox):
    # Versions are stamped at noon UTC; the browser runs in another zone.
    env = dict(os.environ, TESSARINE_ROOT=sandbox, TZ="UTC")
    subprocess.run(["bash", "-c", 'source "$1"; web_sandbox_create "$2" "$3"', "sandbox",
                    os.path.join(HERE, "web_sandbox.bash"), bin_dir, sandbox], check=True, env=env)
    server = subprocess.Popen([os.path.join(bin_dir, "vesk"), "web", "--listen", "127.0.0.1:0"],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env, text=True)
    line = server.stdout.readline()
    if "serving " not in line:
        server.kill()
        raise RuntimeError("vesk web did not start: " + line)
    return server, line.split("serving ", 1)[1].strip()


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--window-size=1100,900"]:
        options.add_argument(flag)
    service = Service("/usr/bin/chromedriver", env=dict(os.environ, TZ=BROWSER_ZONE))
    return webdriver.Chrome(service=service, options=options)


class Page:
    def __init__(self, driver, out_dir):
        self.driver = driver
        self.out_dir = out_dir
        self.wait = WebDriverWait(driver, 30)

    def row(self, table, name):
        selector = '#%s tbody tr[data-name="%s"]' % (table, name)
        return self.wait.until(EC.visibility_of_element_located((By.CSS_SELECTOR, selector)))

    def open_folder(self, name):
        self.row("children", name).find_element(By.CSS_SELECTOR, "button.open-folder").click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "children-caption"), "Contents of " + name))

    def go_to_root(self):
        self.driver.find_element(By.CSS_SELECTOR, "#crumbs li:first-child button").click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "children-caption"), "Contents of alice"))

    def history_of(self, name):
        self.row("children", name).find_element(By.CSS_SELECTOR, "button.show-history").click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "history-title"), "History of " + name))
        return self.driver.find_elements(By.CSS_SELECTOR, "#history tbody tr")

    def wait_for_outcome(self, words):
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "restore-outcome"), words))
        return self.driver.find_element(By.ID, "restore-outcome").text

    def screenshot(self, name):
        path = os.path.join(self.out_dir, name)
        self.driver.save_screenshot(path)
        print("screenshot:", path)


def check(condition, message):
    if not condition:
        raise AssertionError(message)
    print("ok:", message)


def run(page, sandbox, url):
    driver = page.driver
    sync = os.path.join(sandbox, "home/alice/Tessarine")
    driver.get(url)

    # Log in with the keyboard only: type, Tab, type, Enter.
    user = page.wait.until(EC.visibility_of_element_located((By.ID, "login-user")))
    check(driver.switch_to.active_element == user, "the user name field has the focus")
    user.send_keys("alice", Keys.TAB)
    driver.switch_to.active_element.send_keys("wrong password", Keys.ENTER)
    page.wait.until(EC.text_to_be_present_in_element((By.ID, "login-error"), "wrong user name or password"))
    password = driver.find_element(By.ID, "login-password")
    password.clear()
    password.send_keys("alice-password", Keys.ENTER)
    page.wait.until(EC.visibility_of_element_located((By.ID, "view-select")))
    check("alice" in driver.find_element(By.ID, "who-name").text, "logged in as alice")
    for control in ["login-user", "login-password", "view-select", "restore-progress"]:
        check(driver.find_elements(By.CSS_SELECTOR, 'label[for="%s"]' % control), "%s has a label" % control)

    # A deleted item is shown as deleted and its history still opens.
    page.open_folder("docs")
    page.open_folder("drafts")
    deleted = page.row("children", "idea.txt")
    check("deleted" in deleted.get_attribute("class"), "idea.txt is shown as deleted")
    rows = page.history_of("idea.txt")
    check(len(rows) == 4 and "deletion" in rows[0].text, "the deleted file's history: a deletion and 3 versions")
    driver.find_element(By.CSS_SELECTOR, "#crumbs li:nth-child(2) button").click()
    page.wait.until(EC.text_to_be_present_in_element((By.ID, "children-caption"), "Contents of docs"))

    # A file's history, newest first; restore its oldest version.
    rows = page.history_of("report.txt")
    check(len(rows) == 3, "report.txt has 3 versions")
    times = [r.find_elements(By.TAG_NAME, "td")[1].text for r in rows]
    check(len(times) == 3 and ("9:00:00 PM" in times[0] or "21:00:00" in times[0]),
          "version times are in the browser's zone (noon UTC is 21:00 in Tokyo): %s" % times)
    driver.set_window_size(1100, 1150)
    page.screenshot("history.png")
    driver.set_window_size(1100, 900)
    rows[-1].find_element(By.CSS_SELECTOR, "button.restore-version").click()
    page.wait_for_outcome("Restored.")
    check(driver.find_element(By.ID, "restore-progress").get_attribute("value") == "1", "the progress bar is full")
    page.screenshot("restored.png")
    check(filecmp.cmp(os.path.join(sandbox, "versions/docs.1/report.txt"), os.path.join(sync, "docs/report.txt"),
                      shallow=False), "the restored report.txt has the bytes of its first version")

    # A whole folder that is not in the sync folder.
    page.go_to_root()
    page.row("children", "photos").find_element(By.CSS_SELECTOR, "button.restore-folder").click()
    page.wait_for_outcome("Restored.")
    check(filecmp.cmp(os.path.join(sandbox, "versions/photos.3/beach.jpg"), os.path.join(sync, "photos/beach.jpg"),
                      shallow=False), "the restored folder holds the newest beach.jpg")

    # A folder with a folder of the same name in the way.
    page.row("children", "docs").find_element(By.CSS_SELECTOR, "button.restore-folder").click()
    outcome = page.wait_for_outcome("in the way")
    check("restore_conflict" in outcome, "the conflict outcome is shown: " + outcome)
    page.screenshot("conflict.png")

    # A phone's width: nothing wider than the screen.
    driver.set_window_size(390, 844)
    page.history_of("docs")
    width = driver.execute_script("return [document.documentElement.scrollWidth, window.innerWidth];")
    check(width[0] <= width[1], "no sideways scrolling at a phone's width (%d <= %d)" % tuple(width))
    page.screenshot("phone.png")

    driver.find_element(By.ID, "logout").click()
    page.wait.until(EC.visibility_of_element_located((By.ID, "login-user")))
    check(True, "logged out")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    sandbox = tempfile.mkdtemp(prefix="tessarine-web-test.")
    profile = tempfile.mkdtemp(prefix="tessarine-chromium.")
    server = driver = None
    try:
        server, url = start_server(os.path.abspath(args.bin_dir), sandbox)
        driver = start_browser(profile)
        page = Page(driver, args.out_dir)
        try:
            run(page, sandbox, url)
        except Exception:
            page.screenshot("failure.png")
            raise
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.terminate()
            server.wait(timeout=30)
        shutil.rmtree(sandbox, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)
    print("browser test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
