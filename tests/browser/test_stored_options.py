"""Stored option trees with markup in every option the chart runtime reads: hovered, clicked and
printed in the exported report and in JupyterLab, nothing from them becomes markup, runs or loads."""

import copy
import json
import re
import warnings

import pytest

import harness

pytestmark = pytest.mark.browser

PWN = "window.__pwned = (window.__pwned || 0) + 1"
MARKUP = ('<img src=x class=pwn onerror="%s"><meta http-equiv="refresh" content="0;url=http://evil.test/away">'
          '<b class=pwn>b</b>' % PWN)
# out of a style attribute or a declaration, into markup and a picture address
BREAKOUT = 'red;background-image:url(http://evil.test/css)"><img src=x class=pwn onerror="%s">' % PWN
# a text, a list of texts, and an object with numbered keys: the shapes an option may be read in
SHAPES = [lambda s: s, lambda s: [s, s, s], lambda s: {"0": s, "1": s, "2": s}]

# Options that choose whether and what is drawn and hovered keep their values: with markup in them
# the chart would show nothing to hover or click.
KEEP = {"show", "showContent", "trigger", "triggerOn", "silent", "disabled", "type", "data", "series", "feature",
        "coordinateSystem", "seriesLayoutBy", "dimensions", "encode", "datasetIndex", "datasetId", "source",
        "map", "renderMode", "readOnly", "large", "progressive", "sampling", "xAxisIndex", "yAxisIndex",
        # read as objects or as ids of other components: a text there stops the chart drawing
        "aria", "axisPointer", "categorySortInfo", "dataZoom", "decal", "emphasis", "pageIcons", "pageFormatter",
        "rich", "xAxisId", "yAxisId",
        # place the bars and the toolbox icons the test hovers and clicks
        "icon", "itemSize", "margin", "rotate", "splitNumber", "value", "barGap", "barCategoryGap",
        "itemGap", "z", "zlevel",
        # a tooltip that takes the mouse would cover the icons clicked next
        "enterable"}

# where a drawn bar chart holds options that could reach the page: its tooltips and what they show, one data
# item, the toolbox and its data view, the legend and the title (its axes only place what is hovered)
HOLDERS = [("tooltip",), ("tooltip", "textStyle"), ("series", 0), ("series", 0, "tooltip"),
           ("series", 0, "itemStyle"), ("series", 0, "label"), ("series", 0, "data", 1),
           ("series", 0, "data", 1, "tooltip"), ("series", 0, "data", 1, "itemStyle"), ("toolbox",),
           ("toolbox", "tooltip"), ("toolbox", "feature", "dataView"), ("toolbox", "feature", "saveAsImage"),
           ("legend",), ("legend", "tooltip"), ("title",)]


def runtime_option_names():
    """Every option name the runtime reads from a model: ``get("name")``, and each step of ``get([...])``."""
    from vistana import runtime

    text = runtime.runtime_source("echarts")
    names = set(re.findall(r'\.(?:get|getShallow)\(\s*"([a-zA-Z]\w*)"', text))
    for path in re.findall(r'\.(?:get|getShallow|getModel)\(\s*\[([^\]]*)\]', text):
        names.update(re.findall(r'"([a-zA-Z]\w*)"', path))
    return sorted(names - KEEP)


def _at(tree, path):
    for step in path:
        tree = tree[step]
    return tree


def _faults_seen():
    """The faults as first met: an unconfined item tooltip with a side position builds its arrow from the border
    colour; the data view heads itself with `lang` given as an object."""
    import vistana

    tree = vistana.barplot(x=["a", "b"], y=[1, 2]).render()
    tree["tooltip"].update(trigger="item")
    tree["series"][0]["tooltip"] = {"position": "top", "confine": False, "borderColor": BREAKOUT}
    tree["toolbox"]["feature"]["dataView"] = {"show": True, "lang": {"0": MARKUP, "1": MARKUP, "2": MARKUP}}
    return tree


def stored_trees():
    """The faults as first met, then one bar chart per (hostile text, shape): every name the runtime reads
    holds it wherever it is not an object already; tooltips are unconfined, by item or by axis."""
    import vistana

    names = runtime_option_names()
    trees = [_faults_seen()]
    for text in (MARKUP, BREAKOUT):
        for shape in SHAPES:
            chart = vistana.barplot(x=["a", "b"], y=[1, 2])
            chart.set_title("stored")
            tree = chart.render()
            series = tree["series"][0]
            series["data"] = [{"value": v} if not isinstance(v, dict) else v for v in series["data"]]
            series["data"][1].update(tooltip={}, itemStyle={})
            series.update(tooltip={}, itemStyle={}, label={"show": True})
            tree["tooltip"].update(trigger="item" if len(trees) % 2 else "axis", textStyle={})
            tree["toolbox"].update(tooltip={"show": True}, feature={"dataView": {"show": True},
                                                                    "saveAsImage": {"show": True}})
            tree["legend"].update(show=True, tooltip={"show": True})
            for path in HOLDERS:
                holder = _at(tree, path)
                for name in names:
                    if not isinstance(holder.get(name), (dict, list)):
                        holder[name] = copy.deepcopy(shape(text))
            for path in [("tooltip",), ("series", 0, "tooltip"), ("series", 0, "data", 1, "tooltip")]:
                _at(tree, path)["confine"] = False
            trees.append(tree)
    return trees


# a point inside the bar drawn second of chart `n` (bars may be sorted: both reach above 0.5), in page coordinates
BAR_POINT = """(n) => {
  const el = document.querySelectorAll('.vistana-chart')[n];
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart) { return null; }
  el.scrollIntoView({block: 'center'});
  const p = chart.convertToPixel({seriesIndex: 0}, [1, 0.5]);
  const r = el.getBoundingClientRect();
  return [r.left + p[0], r.top + p[1]];
}"""
# fires `event` on the toolbox icon of feature `name` of chart `n` through the icon's own handlers (the
# icons sit wherever the stored tree's layout puts them); gives whether the icon is there
TOOLBOX_ICON = """([n, name, event]) => {
  const el = document.querySelectorAll('.vistana-chart')[n];
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  const model = chart && chart.getModel().getComponent('toolbox');
  const view = model && chart._componentsMap[model.__viewId];
  const feature = view && (view._features || {})[name];
  const icon = feature && ((feature.model || {}).iconPaths || {})[name];
  if (!icon) { return false; }
  icon.trigger(event);
  return true;
}"""
DATA_VIEW_OPEN = "(n) => !!document.querySelectorAll('.vistana-chart')[n].querySelector('textarea')"
# what the hostile texts would leave in the page, had any reached markup
LEFT_IN_PAGE = """() => ({pwned: window.__pwned || 0, url: location.href,
  elements: document.querySelectorAll('.pwn, img[src=x], meta[http-equiv=refresh]').length})"""


def _hover_click_print(page, count, pdf):
    """Hovers each chart's second bar and its toolbox icons, opens and closes its data view, then prints;
    after each chart nothing from the trees is markup in the page, and the page is where it was."""
    url = page.url
    for n in range(count):
        xy = page.wait_for_function(BAR_POINT, arg=n, timeout=30_000).json_value()
        page.mouse.move(xy[0], xy[1])
        page.wait_for_function("(n) => Array.from(document.querySelectorAll('.vistana-chart')[n]"
                               ".querySelectorAll('div')).some(d => d.style.display !== 'none'"
                               " && d.textContent.trim().length > 0)", arg=n, timeout=10_000)
        page.mouse.click(xy[0], xy[1])
        for name in ("dataView", "saveAsImage"):
            assert page.evaluate(TOOLBOX_ICON, [n, name, "mouseover"]), name
            page.wait_for_timeout(150)
            page.evaluate(TOOLBOX_ICON, [n, name, "mouseout"])
        # the data view: its header and buttons are written as HTML
        page.evaluate(TOOLBOX_ICON, [n, "dataView", "click"])
        page.wait_for_function(DATA_VIEW_OPEN, arg=n, timeout=10_000)
        page.wait_for_timeout(200)
        page.evaluate("(n) => { const b = Array.from(document.querySelectorAll('.vistana-chart')[n]"
                      ".querySelectorAll('div')).filter(d => d.style.cssText.indexOf('float: right') >= 0);"
                      " b[b.length - 1].click(); }", n)
        page.wait_for_function("(n) => !(%s)(n)" % DATA_VIEW_OPEN, arg=n, timeout=10_000)
        assert page.evaluate(LEFT_IN_PAGE) == {"pwned": 0, "url": url, "elements": 0}, n
    page.emulate_media(media="print")
    page.pdf(path=str(pdf))
    page.emulate_media(media="screen")
    assert page.evaluate(LEFT_IN_PAGE) == {"pwned": 0, "url": url, "elements": 0}


def test_stored_trees_reach_no_markup_in_the_report(tmp_path, offline_page):
    from plovix.dashboard.utils.report import create_html_reprt

    trees = stored_trees()
    entry = {"name": "stored", "data": '"d"', "model": '"m"', "inputs": "{}", "tables": "[]",
             "plots": json.dumps(trees)}
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        text = create_html_reprt("hostile", [entry])
    assert any("was left out of the chart" in str(w.message) for w in said)
    path = tmp_path / "stored.html"
    path.write_text(text, encoding="utf-8")
    offline_page.goto(path.as_uri())
    offline_page.wait_for_function("(n) => document.querySelectorAll('.vistana-chart[data-vistana-ready]')"
                                   ".length === n", arg=len(trees), timeout=60_000)
    _hover_click_print(offline_page, len(trees), tmp_path / "stored.pdf")
    assert offline_page.vistana_guard.blocked == []
    harness.save_screenshot(offline_page, "stored-options-report")


def test_stored_trees_reach_no_markup_in_a_notebook(notebook):
    trees = stored_trees()
    # as a result read back from a store: the trees come from a file
    (notebook.root / "stored-trees.json").write_text(json.dumps(trees), encoding="utf-8")
    nb = notebook.run(["import json, warnings, vistana\nwarnings.simplefilter('ignore')\n"
                       "with open('stored-trees.json', encoding='utf-8') as f:\n    trees = json.load(f)\n"
                       "for t in trees:\n    vistana.vistana_plot(t)"])
    count = len(trees)
    nb.wait_for("(n) => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === n", arg=count)
    _hover_click_print(nb.page, count, notebook.root / "stored-options.pdf")
    assert nb.guard.blocked == []
    nb.screenshot("stored-options")
