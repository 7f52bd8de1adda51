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
                 ("label_value", ({"x": "1.5", "y": ""},)), ("interval_midpoint", ())]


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
