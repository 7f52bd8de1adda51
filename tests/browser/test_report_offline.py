"""The exported report opened from disk with no network: every chart draws."""

import os
import pathlib
import subprocess
import sys

import pytest

import harness

pytestmark = pytest.mark.browser

QUICKSTART = harness.REPO / "examples" / "quickstart.py"


@pytest.fixture(scope="module")
def quickstart_report(tmp_path_factory):
    folder = tmp_path_factory.mktemp("quickstart")
    env = dict(os.environ, MLFLOW_HOME=str(folder / "mlflow"), OMP_NUM_THREADS="2", OPENBLAS_NUM_THREADS="2")
    subprocess.run([sys.executable, str(QUICKSTART)], cwd=str(folder), env=env, check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    return folder / "report.html"


# texts of every drawn chart (titles, labels, axis names) that reach outside its canvas
CUT_TEXTS = """() => {
  const out = [];
  document.querySelectorAll('.vistana-chart').forEach((box, n) => {
    const chart = window.echarts && echarts.getInstanceByDom(box);
    if (!chart) { return; }
    const W = chart.getWidth(), H = chart.getHeight();
    chart.getZr().storage.getDisplayList(true).forEach((el) => {
      const text = el.style && el.style.text;
      if (!text || el.invisible) { return; }
      const r = el.getBoundingRect().clone();
      r.applyTransform(el.getComputedTransform());
      if (r.x < -1 || r.y < -1 || r.x + r.width > W + 1 || r.y + r.height > H + 1) {
        out.push([n, String(text).slice(0, 40), Math.round(r.x), Math.round(r.y), W, H]);
      }
    });
  });
  return out;
}"""


def test_quickstart_report_draws_every_chart_offline(quickstart_report, offline_page):
    page_text = quickstart_report.read_text(encoding="utf-8")
    charts = page_text.count('class="vistana-option"')
    assert charts >= 3 and page_text.count('class="vistana-runtime"') == 1
    offline_page.goto(quickstart_report.as_uri())
    offline_page.wait_for_function(
        "(n) => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === n", arg=charts,
        timeout=60_000)
    drawn = offline_page.evaluate("() => Array.from(document.querySelectorAll('.vistana-chart'))"
                                  ".filter(el => el.querySelector('canvas')).length")
    assert drawn == charts
    # every axis name, label and title is inside its chart
    assert offline_page.evaluate(CUT_TEXTS) == []
    text = quickstart_report.read_text(encoding="utf-8")
    assert '<meta http-equiv="Content-Security-Policy"' in text
    assert offline_page.vistana_guard.blocked == []
    harness.save_screenshot(offline_page, "quickstart-report")


def test_static_report_holds_pictures_and_no_script(tmp_path):
    from plovix.dashboard.utils.report import create_html_reprt
    import json
    import vistana

    tree = vistana.barplot(x=["<img src=x onerror=alert(1)>", "b"], y=[1, 2]).render()
    entry = {"name": "t", "data": '"d"', "model": '"m"', "inputs": "{}", "tables": "[]",
             "plots": json.dumps([tree, tree])}
    page = create_html_reprt("s", [entry], static=True)
    assert "<script" not in page and page.count("<svg") == 2 and "onerror" not in page


PWN = "window.__pwned = (window.__pwned || 0) + 1"
HOSTILE_HTML = '<img src=x onerror="%s">' % PWN

# a point over bar 1 of chart `n` of the page, scrolled into view
NTH_BAR = """(n) => {
  const el = document.querySelectorAll('.vistana-chart')[n];
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart) { return null; }
  el.scrollIntoView({block: 'center'});
  const p = chart.convertToPixel({seriesIndex: 0}, [1, 1]);
  const r = el.getBoundingClientRect();
  return [r.left + p[0], r.top + p[1]];
}"""
TOOLTIP_SHOWN = """(n) => Array.from(document.querySelectorAll('.vistana-chart')[n].querySelectorAll('div'))
  .some(d => d.style.display !== 'none' && d.style.position === 'absolute' && d.textContent.trim().length > 0)"""


def hostile_trees():
    """Stored trees that would run script on hover or fetch outside addresses if drawn as they are."""
    import vistana

    trees = []
    for k in range(3):
        # the first chart's second category is hostile too: its tooltip template shows it
        chart = vistana.barplot(x=["a", HOSTILE_HTML if k == 0 else "b"], y=[1, 2])
        chart.set_title("stored")
        trees.append(chart.render())
    trees[0]["tooltip"]["formatter"] = HOSTILE_HTML + "{b}"
    trees[0]["title"]["link"] = "javascript:" + PWN
    trees[1]["tooltip"].pop("valueFormatter_func", None)
    trees[1]["tooltip"]["valueFormatter_func"] = vistana.formatters.formatter(
        "label_value", {"1": HOSTILE_HTML, "2": HOSTILE_HTML})
    trees[2]["graphic"] = [{"type": "image", "left": 0, "top": 0,
                            "style": {"image": "http://evil.test/a.png", "width": 20, "height": 20}}]
    trees[2]["style"] = {"backgroundImage": "url(http://evil.test/b.png)"}
    trees[2]["tooltip"]["extraCssText"] = "background: url(http://evil.test/c.png)"
    trees[2]["series"][0]["label"] = {"show": True, "rich": {"a": {"backgroundColor": {
        "image": "http://evil.test/d.png"}}}, "formatter": "{a|x}"}
    return trees


def _hover_every_chart(page, count):
    for n in range(count):
        xy = page.wait_for_function(NTH_BAR, arg=n, timeout=30_000).json_value()
        page.mouse.move(xy[0], xy[1])
        page.wait_for_function(TOOLTIP_SHOWN, arg=n, timeout=10_000)
        page.mouse.click(xy[0], xy[1])


def test_a_report_from_stored_trees_runs_no_script_and_fetches_nothing(tmp_path, offline_page):
    import html
    import json
    import re
    import warnings

    from plovix.dashboard.utils.report import create_html_reprt

    trees = hostile_trees()
    entry = {"name": "stored", "data": '"d"', "model": '"m"', "inputs": "{}", "tables": "[]",
             "plots": json.dumps(trees)}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        text = create_html_reprt("hostile", [entry])
    policy = html.unescape(re.search(r'<meta http-equiv="Content-Security-Policy" content="([^"]+)">', text).group(1))
    nonce = re.search(r"'nonce-([0-9a-f]+)'", policy).group(1)
    assert "default-src 'none'" in policy and "'unsafe-inline'" not in policy.split("style-src")[0]
    scripts = [s for s in re.findall(r"<script[^>]*>", text) if "application/json" not in s]
    assert scripts and all('nonce="%s"' % nonce in s for s in scripts)
    path = tmp_path / "hostile.html"
    path.write_text(text, encoding="utf-8")
    offline_page.goto(path.as_uri())
    offline_page.wait_for_function(
        "() => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === 3", timeout=60_000)
    _hover_every_chart(offline_page, 3)
    # the first chart's tooltip shows its template and the hostile category as text
    xy = offline_page.evaluate(NTH_BAR, 0)
    offline_page.mouse.move(xy[0], xy[1])
    offline_page.wait_for_function("() => Array.from(document.querySelectorAll('.vistana-chart')[0]"
                                   ".querySelectorAll('div')).some(d => d.style.display !== 'none'"
                                   " && d.textContent.indexOf('<img src=x onerror') === 0)", timeout=10_000)
    # print as a reader would: the print layout redraws every chart
    offline_page.emulate_media(media="print")
    offline_page.pdf(path=str(tmp_path / "hostile.pdf"))
    offline_page.emulate_media(media="screen")
    assert offline_page.evaluate("() => window.__pwned") is None
    assert offline_page.locator("img[src=x]").count() == 0
    assert offline_page.vistana_guard.blocked == []
    harness.save_screenshot(offline_page, "hostile-report")


def test_a_stray_inline_handler_is_refused_by_the_report_policy(tmp_path, offline_page):
    from plovix.dashboard.utils.report import create_html_reprt
    import json
    import vistana

    text = create_html_reprt("s", [{"name": "t", "data": '"d"', "model": '"m"', "inputs": "{}", "tables": "[]",
                                    "plots": json.dumps([vistana.barplot(x=["a"], y=[1]).render()])}])
    # markup that got past every escape would still not run, nor load from outside
    text = text.replace("<body>", '<body><img src="data:," onerror="%s"><script>%s</script>' % (PWN, PWN))
    path = tmp_path / "policy.html"
    path.write_text(text, encoding="utf-8")
    offline_page.goto(path.as_uri())
    offline_page.wait_for_function("() => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === 1",
                                   timeout=60_000)
    assert offline_page.evaluate("() => window.__pwned") is None
    # the refusals are the point of this page
    offline_page.vistana_guard.problems.clear()
