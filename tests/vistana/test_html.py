import json
import re
import shutil
import subprocess

import pytest

import vistana as mc
from vistana.core import plain

OPTION = re.compile(r'<script type="application/json" id="([^"]+)" class="vistana-option">(.*?)</script>', re.S)
SCRIPT = re.compile(r'<script type="text/javascript">(.*?)</script>', re.S)


def page_option(page):
    found = OPTION.findall(page)
    assert len(found) == 1
    return json.loads(found[0][1])


def test_page_holds_the_tree_it_was_given(built):
    _, chart, _ = built
    tree = chart.render()
    page = mc.vistana_plot(tree, return_html=True, silent=True)
    assert page_option(page) == plain(tree)
    assert 'data-chart-id="%s"' % tree["chart_id"] in page
    assert 'height:%dpx' % tree["figsize"]["height"] in page


def test_page_size_and_gl_script_follow_the_tree():
    tree = mc.barplot(x=["a"], y=[1]).render()
    tree["figsize"] = {"width": 650.0, "height": 400}
    tree["auto_size"] = False
    page = mc.chart_html(tree)
    assert "width:650px;height:400px" in page
    assert "gl: false" in page and "echarts-gl" not in page.split("window.__vistana = {")[0].split("function have")[0]
    assert "gl: true" in mc.chart_html(mc.scatter3Dplot(x=[1], y=[2], z=[3]).render())
    tree["figsize"] = {"width": "99%", "height": 400}
    assert 'style="width:99%;height:400px' in mc.chart_html(tree)
    tree["figsize"] = {"width": "99%;background:url(x)", "height": 400}
    assert "url(" not in mc.chart_html(tree).split("<script")[0]


@pytest.mark.parametrize("where", ["title", "category", "axis name", "series name"])
def test_text_from_data_cannot_break_out_of_the_page(where):
    evil = '</script><img src=x onerror=alert(1)><!--&'
    if where == "category":
        chart = mc.barplot(x=[evil, "b"], y=[1, 2])
    elif where == "series name":
        chart = mc.barplot(x=["a", "b"], y=[1, 2], label=[evil, "b"])
    else:
        chart = mc.barplot(x=["a"], y=[1])
    if where == "title":
        chart.set_title(evil)
    if where == "axis name":
        chart.set_xaxis(axis_name=evil)
    tree = chart.render()
    page = mc.vistana_plot(tree, return_html=True, silent=True)
    assert evil not in page and "</script><img" not in page and "<!--" not in page
    # exactly the option, the runtime and the drawing script elements close
    assert page.count("</script>") == 3
    assert page_option(page) == plain(tree)


def test_own_ids_and_style_are_escaped_in_attributes():
    tree = mc.barplot(x=["a"], y=[1]).render()
    tree["chart_id"] = '"><b>id'
    tree["style"] = {"overflow": "hidden", "backgroundColor": "#fff", "color": 'red"><b>x', "width": "1px;top:0"}
    page = mc.chart_html(tree)
    assert 'data-chart-id="&quot;&gt;&lt;b&gt;id"' in page
    # "style" is applied by the page one property at a time, never written into an attribute
    assert page_option(page)["style"]["overflow"] == "hidden"
    assert '<b>' not in page.split("<script")[0]
    assert "overflow" not in page.split("<script")[0] and "top:0" not in page.split("<script")[0]


def test_script_url_is_a_setting():
    bundled = mc.chart_html(mc.barplot(x=["a"], y=[1]).render(), with_runtime=True)
    assert "class=\"vistana-runtime\"" in bundled and "http" not in bundled.split("vistana-runtime")[0]
    try:
        mc.set_script_urls(echarts="http://localhost:8888/files/echarts.min.js")
        page = mc.chart_html(mc.barplot(x=["a"], y=[1]).render(), with_runtime=True)
        assert "http://localhost:8888/files/echarts.min.js" in page and "class=\"vistana-runtime\"" not in page
        with pytest.raises(ValueError):
            mc.set_script_urls(echarts="")
    finally:
        mc.reset_script_urls()
    assert mc.get_script_urls()["echarts"] is None




LIBRARY_FUNCS = [("round", (3,)), ("cell_label", (2,)), ("cell_tooltip", ([["a", 1], ["</script>", None]], 4)),
                 ("label_value", ({"x": "1.5", "y": ""},)), ("interval_midpoint", ()),
                 ("interval_middle", ())]


@pytest.mark.parametrize("name, values", LIBRARY_FUNCS, ids=[f[0] for f in LIBRARY_FUNCS])
def test_library_label_functions_are_recognised_as_they_are(name, values):
    func = mc.formatters.formatter(name, *values)
    assert mc.formatters.recognise(func) == func
    assert mc.formatters.recognise(dict(func, arguments=func["arguments"].split(","))) == func


def test_label_functions_take_only_their_values():
    with pytest.raises(ValueError, match="from 0 to 100"):
        mc.barplot(x=["a"], y=[1]).set_tooltip(precision=-1)
    with pytest.raises(TypeError, match="has 1 holes to fill, got 0 values"):
        mc.formatters.formatter("round")


ROUND = mc.formatters.formatter("round", 2)["body"]
FOREIGN = [
    ("any code", "value", "alert(1); return value;"),
    ("code after a template", "value", ROUND + "alert(1);"),
    ("code in a number hole", "value", ROUND.replace("var p = 2;", "var p = alert(1);")),
    ("code in a data hole", "value", "var m = (alert(1), {}); return (m[value] !== undefined && m[value] !== '') ? "
                                     "value + ' = ' + m[value] : value;"),
    ("data of the wrong shape", "value", "var m = [1]; return (m[value] !== undefined && m[value] !== '') ? "
                                         "value + ' = ' + m[value] : value;"),
    ("other arguments", "value,index,x", ROUND),
]


@pytest.mark.parametrize("case, arguments, body", FOREIGN, ids=[f[0] for f in FOREIGN])
def test_a_stored_tree_draws_no_foreign_label_function(case, arguments, body):
    tree = mc.barplot(x=["a", "b"], y=[1, 2]).render()
    tree["xAxis"][0]["axisLabel"]["formatter_func"] = {"arguments": arguments, "body": body}
    tree["tooltip"]["valueFormatter_func"] = mc.formatters.formatter("round", 2)
    with pytest.warns(UserWarning, match="not one of the library's own"):
        page = mc.chart_html(tree)
    drawn = page_option(page)
    assert "formatter_func" not in drawn["xAxis"][0]["axisLabel"]
    assert drawn["tooltip"]["valueFormatter_func"] == mc.formatters.formatter("round", 2)
    assert "alert(1)" not in page


# (option key, holder key, function): places the library never uses; tooltips are HTML
MISPLACED = [
    ("formatter_func", "tooltip", ("label_value", ({"a": "<img src=x onerror=alert(1)>"},))),
    ("formatter_func", "tooltip", ("cell_label", (2,))),
    ("formatter_func", "axisLabel", ("round", (2,))),
    ("valueFormatter_func", "axisLabel", ("interval_midpoint", ())),
]


@pytest.mark.parametrize("key, holder, func", MISPLACED, ids=["%s in %s" % (m[2][0], m[1]) for m in MISPLACED])
def test_a_library_function_stands_only_where_the_library_puts_it(key, holder, func):
    tree = mc.barplot(x=["a", "b"], y=[1, 2]).render()
    where = tree["tooltip"] if holder == "tooltip" else tree["xAxis"][0]["axisLabel"]
    where.pop("valueFormatter_func", None)
    where[key] = mc.formatters.formatter(*func[:1], *func[1])
    with pytest.warns(UserWarning, match="never puts it there"):
        drawn = page_option(mc.chart_html(tree))
    held = drawn["tooltip"] if holder == "tooltip" else drawn["xAxis"][0]["axisLabel"]
    assert key not in held


def test_tooltip_formatter_texts_show_as_text():
    tree = mc.barplot(x=["a", "b"], y=[1, 2], label=["m1", "m2"]).render()
    tree["tooltip"]["formatter"] = "<img src=x onerror=alert(1)>{b} & {c} &amp;"
    tree["series"][0]["tooltip"] = {"formatter": "<b onmouseover=alert(2)>{a}</b>"}
    tree["legend"] = dict(tree.get("legend") or {}, tooltip={"show": True, "formatter": "<svg onload=alert(3)>"})
    tree["series"][0]["label"] = {"show": True, "formatter": "{b|<keep>}"}
    drawn = page_option(mc.chart_html(tree))
    assert drawn["tooltip"]["formatter"] == "&lt;img src=x onerror=alert(1)&gt;{b} &amp; {c} &amp;"
    assert page_option(mc.chart_html(drawn)) == drawn
    assert drawn["series"][0]["tooltip"]["formatter"] == "&lt;b onmouseover=alert(2)&gt;{a}&lt;/b&gt;"
    assert drawn["legend"]["tooltip"]["formatter"] == "&lt;svg onload=alert(3)&gt;"
    # canvas text is not HTML and stays as written
    assert drawn["series"][0]["label"]["formatter"] == "{b|<keep>}"


PIXEL = "data:image/png;base64,iVBORw0KGgo="
FETCHING = [
    ("graphic image", lambda t: t.setdefault("graphic", []).append(
        {"type": "image", "style": {"image": "http://evil.test/a.png", "width": 10}}), ("graphic", 0, "style")),
    ("symbol", lambda t: t["series"][0].update(symbol="image://https://evil.test/s.png"), ("series", 0)),
    ("pattern", lambda t: t.update(backgroundColor={"image": "//evil.test/p.png", "repeat": "repeat"}),
     ("backgroundColor",)),
    ("rich text", lambda t: t["series"][0].update(label={"rich": {"a": {"backgroundColor": {
        "image": "http://evil.test/r.png"}}}}), ("series", 0, "label", "rich", "a", "backgroundColor")),
    ("title link", lambda t: t["title"].update(link="javascript:alert(1)", sublink="http://evil.test"), ("title",)),
    ("tooltip css", lambda t: t["tooltip"].update(extraCssText="background: URL( 'http://evil.test/c.png' )"),
     ("tooltip",)),
    ("box style", lambda t: t.update(style={"backgroundImage": "url(http://evil.test/b.png)", "color": "red"}),
     ("style",)),
    ("tooltip font", lambda t: t["tooltip"].update(textStyle={"fontFamily": "x;background:url(//evil.test/f)"}),
     ("tooltip", "textStyle")),
    ("3-D textures", lambda t: t.update(grid3D={"environment": "http://evil.test/e.jpg", "light": {
        "ambientCubemap": {"texture": "//evil.test/t.hdr"}}}), ("grid3D", "light", "ambientCubemap")),
]


@pytest.mark.parametrize("case, edit, where", FETCHING, ids=[f[0] for f in FETCHING])
def test_a_stored_tree_makes_the_page_fetch_no_address(case, edit, where):
    chart = mc.barplot(x=["a", "b"], y=[1, 2])
    chart.set_title("t")
    tree = chart.render()
    edit(tree)
    if case == "box style":
        # the box's own style drops what it cannot apply safely, as ever, without a word
        page = mc.chart_html(tree)
    else:
        with pytest.warns(UserWarning, match="address"):
            page = mc.chart_html(tree)
    assert "evil.test" not in page and "javascript:" not in page
    drawn = page_option(page)
    for step in where:
        drawn = drawn[step]
    assert isinstance(drawn, dict)
    if case == "box style":
        assert drawn == {"color": "red"}
    if case == "3-D textures":
        tree["grid3D"] = {"environment": "#fff", "light": {"ambientCubemap": {"texture": "auto"}}}
        assert page_option(mc.chart_html(tree))["grid3D"] == tree["grid3D"]


def test_inline_pictures_and_axis_pointer_links_are_kept():
    tree = mc.barplot(x=["a", "b"], y=[1, 2]).render()
    tree["axisPointer"] = {"link": [{"xAxisIndex": "all"}]}
    tree["series"][0]["symbol"] = "image://" + PIXEL
    tree["graphic"] = [{"type": "image", "style": {"image": PIXEL}}]
    drawn = page_option(mc.chart_html(tree))
    assert drawn["series"][0]["symbol"] == "image://" + PIXEL and drawn["graphic"][0]["style"]["image"] == PIXEL
    assert drawn["axisPointer"] == {"link": [{"xAxisIndex": "all"}]}


def test_page_scripts_carry_the_nonce_its_policy_names():
    tree = mc.scatter3Dplot(x=[1], y=[2], z=[3]).render()
    page = mc.chart_html(tree, with_runtime=True, nonce="abc123")
    scripts = re.findall(r"<script[^>]*>", page)
    code = [s for s in scripts if "application/json" not in s]
    assert len(code) == 2 and all('nonce="abc123"' in s for s in code)
    policy = mc.render.page.page_policy("abc123")
    assert "script-src 'nonce-abc123' 'unsafe-eval';" in policy and "default-src 'none'" in policy
    assert "script-src 'none'" in mc.render.page.page_policy(None)
    try:
        mc.set_script_urls(echarts="http://localhost:8888/files/echarts.min.js")
        assert "'nonce-n' 'unsafe-eval' http://localhost:8888/files/echarts.min.js;" in mc.render.page.page_policy("n")
    finally:
        mc.reset_script_urls()


BREAK = 'red;x:y"><img src=x onerror=alert(1)>'
# (case, edit of a stored tree, where the value sat, what stays there: the value or None when left out)
TYPED = [
    ("tooltip border colour (the arrow's markup)", lambda t: t["tooltip"].update(borderColor=BREAK),
     ("tooltip", "borderColor"), None),
    ("series colour a tooltip marker shows", lambda t: t["series"][0].update(itemStyle={"color": BREAK}),
     ("series", 0, "itemStyle", "color"), None),
    ("border width pasted into the arrow", lambda t: t["tooltip"].update(borderWidth='1px"><b>'),
     ("tooltip", "borderWidth"), None),
    ("list-valued CSS text", lambda t: t["tooltip"].update(extraCssText=["background:url(http://evil.test/c)"]),
     ("tooltip", "extraCssText"), None),
    ("list-valued font", lambda t: t["tooltip"].update(textStyle={"fontFamily": ["a;background:red"]}),
     ("tooltip", "textStyle", "fontFamily"), None),
    ("font size as style text", lambda t: t["tooltip"].update(textStyle={"fontSize": "12px;color:red"}),
     ("tooltip", "textStyle", "fontSize"), None),
    ("data view lang as an object", lambda t: t["toolbox"]["feature"].update(
        dataView={"lang": {"0": "<img src=x onerror=alert(1)>"}}), ("toolbox", "feature", "dataView", "lang"), None),
    ("data view lang as a text", lambda t: t["toolbox"]["feature"].update(dataView={"lang": "<b>x</b>"}),
     ("toolbox", "feature", "dataView", "lang"), None),
    ("a text where a function is called", lambda t: t["tooltip"].update(valueFormatter="<b>x</b>"),
     ("tooltip", "valueFormatter"), None),
    ("a tooltip moved out of its chart", lambda t: t["tooltip"].update(appendToBody=True),
     ("tooltip", "appendToBody"), None),
    ("item tooltip content unescaped", lambda t: t["legend"].update(tooltip={"encodeHTMLContent": False}),
     ("legend", "tooltip", "encodeHTMLContent"), None),
    # what the library and its users write stays as written
    ("a gradient", lambda t: t["series"][0].update(itemStyle={"color": {
        "type": "linear", "x": 0, "y": 0, "x2": 0, "y2": 1, "colorStops": [
            {"offset": 0, "color": "rgba(59,111,182,0.8)"}, {"offset": 1, "color": "#fff"}]}}),
     ("series", 0, "itemStyle", "color", "colorStops", 1, "color"), "#fff"),
    ("a palette", lambda t: t.update(color=["#3b6fb6", "steelblue", "hsl(10, 50%, 40%)"]), ("color", 2),
     "hsl(10, 50%, 40%)"),
    ("lengths", lambda t: t["series"][0].update(barWidth="60%", itemStyle={"borderRadius": [4, 4, 0, 0]}),
     ("series", 0, "barWidth"), "60%"),
    ("fonts and weights", lambda t: t["tooltip"].update(textStyle={"fontFamily": "'Noto Sans', sans-serif",
                                                                   "fontWeight": 600}),
     ("tooltip", "textStyle", "fontFamily"), "'Noto Sans', sans-serif"),
    ("plain tooltip style", lambda t: t["tooltip"].update(extraCssText="box-shadow: 0 0 3px rgba(0,0,0,.3);"),
     ("tooltip", "extraCssText"), "box-shadow: 0 0 3px rgba(0,0,0,.3);"),
]


@pytest.mark.parametrize("case, edit, where, kept", TYPED, ids=[t[0] for t in TYPED])
def test_options_that_reach_markup_or_style_keep_values_of_their_kind(case, edit, where, kept):
    tree = mc.barplot(x=["a", "b"], y=[1, 2]).render()
    edit(tree)
    if kept is None:
        with pytest.warns(UserWarning, match="left out"):
            drawn = page_option(mc.chart_html(tree))
        for step in where[:-1]:
            drawn = drawn[step]
        assert where[-1] not in drawn
    else:
        drawn = page_option(mc.chart_html(tree))
        for step in where:
            drawn = drawn[step]
        assert drawn == kept
        assert page_option(mc.chart_html(tree)) == page_option(mc.chart_html(page_option(mc.chart_html(tree))))


def test_html_texts_of_a_stored_tree_are_escaped_once():
    tree = mc.barplot(x=["a", "b"], y=[1, 2]).render()
    tree["toolbox"]["feature"]["dataView"] = {"title": "<b>t</b>", "lang": ['<i>"v"</i>', "close", "refresh"]}
    tree["series"][0]["data"] = [{"value": 1, "tooltip": "<svg onload=alert(1)>{b}"}, 2]
    drawn = page_option(mc.chart_html(tree))
    assert drawn["toolbox"]["feature"]["dataView"] == {
        "title": "&lt;b&gt;t&lt;/b&gt;", "lang": ["&lt;i&gt;&quot;v&quot;&lt;/i&gt;", "close", "refresh"]}
    assert drawn["series"][0]["data"][0]["tooltip"] == "&lt;svg onload=alert(1)&gt;{b}"
    assert page_option(mc.chart_html(drawn)) == drawn
