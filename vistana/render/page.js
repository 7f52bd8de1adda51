(function () {
  // Page-wide chart code, shared by every chart output of the page and defined once.
  var V = 4;
  if (window.__vistana && window.__vistana.v >= V) { return; }
  var OWN = ["chart_id", "figsize", "link_id", "auto_size", "style", "event", "x_value", "y_lim"];
  var live = [];

  function have(gl) {
    return !!window.echarts && (!gl || !!window["echarts-gl"] || !!(window.__vistanaRuntime || {}).echarts_gl);
  }

  var loading = {};
  function load(src) {
    if (!loading[src]) {
      loading[src] = new Promise(function (resolve, reject) {
        var s = document.createElement("script");
        // a page with an AMD loader would capture the UMD build instead of defining the global
        var amd = window.define;
        if (amd && amd.amd) { window.define = undefined; }
        s.src = src; s.async = true;
        s.onload = function () { if (amd) { window.define = amd; } resolve(); };
        s.onerror = function () { if (amd) { window.define = amd; } delete loading[src]; reject(src); };
        document.head.appendChild(s);
      });
    }
    return loading[src];
  }

  // Resolves once the runtime (and GL when asked) is in the page: from a URL when one is set,
  // otherwise when a runtime script of some output announces itself.
  function ready(gl, urls) {
    if (have(gl)) { return Promise.resolve(); }
    if (urls && urls.echarts) {
      var p = window.echarts ? Promise.resolve() : load(urls.echarts);
      if (gl) { p = p.then(function () { return have(true) || !urls.echarts_gl ? null : load(urls.echarts_gl); }); }
      return p;
    }
    return new Promise(function (resolve) {
      function check() {
        if (have(gl)) { window.removeEventListener("vistana-runtime", check); resolve(); }
      }
      window.addEventListener("vistana-runtime", check);
      check();
    });
  }

  function guard(fn, key) {
    // a label function that throws or gives nothing shows the raw value
    return function (value) {
      var out;
      try { out = fn.apply(this, arguments); } catch (e) { out = undefined; }
      if (out === undefined || out === null || out === "NaN") {
        if (value && typeof value === "object") { return String(value.name !== undefined ? value.name : ""); }
        return String(value);
      }
      return out;
    };
  }

  function revive(o) {
    if (Array.isArray(o)) { for (var i = 0; i < o.length; i++) { revive(o[i]); } return; }
    if (!o || typeof o !== "object") { return; }
    Object.keys(o).forEach(function (k) {
      var v = o[k];
      if (k.length > 5 && k.slice(-5) === "_func" && v && typeof v.body === "string") {
        var args = String(v.arguments || "").split(",").map(function (a) { return a.trim(); })
          .filter(function (a) { return a.length > 0; });
        try { o[k.slice(0, -5)] = guard(Function.apply(null, args.concat([v.body])), k); } catch (e) { }
        delete o[k];
      } else { revive(v); }
    });
  }

  function strip(o) {
    if (Array.isArray(o)) { o.forEach(strip); return; }
    if (!o || typeof o !== "object") { return; }
    delete o.x_value; delete o.y_lim;
    Object.keys(o).forEach(function (k) { strip(o[k]); });
  }

  // Every tooltip stays inside its chart: an unconfined one with a side "position" adds an arrow
  // of markup built from its colours.
  function confine(o) {
    if (Array.isArray(o)) { o.forEach(confine); return; }
    if (!o || typeof o !== "object") { return; }
    Object.keys(o).forEach(function (k) {
      if (k === "tooltip" && o[k] && typeof o[k] === "object" && !Array.isArray(o[k])) { o[k].confine = true; }
      confine(o[k]);
    });
  }

  function prepare(cfg) {
    var option = {};
    Object.keys(cfg).forEach(function (k) {
      if (OWN.indexOf(k) < 0 && cfg[k] !== null) { option[k] = JSON.parse(JSON.stringify(cfg[k])); }
    });
    if (option.toolbox) { delete option.toolbox.popup; }
    // a grid without axes (tree and parallel charts) would be an empty component
    if (option.grid && !option.xAxis && !option.yAxis) { delete option.grid; }
    if (option.legend) { delete option.legend.title; delete option.legend.position; }
    if (option.series) { strip(option.series); }
    revive(option);
    confine(option);
    return option;
  }

  function applyStyle(el, style) {
    if (!style || typeof style !== "object") { return; }
    Object.keys(style).forEach(function (k) {
      var name = k.replace(/([a-z0-9])([A-Z])/g, "$1-$2").toLowerCase();
      // nothing in a chart's style may load an address
      if (/^[a-z][a-z0-9-]*$/.test(name) && style[k] !== null && !/url\(|image-set\(|@import|expression|\\/i.test(String(style[k]))) {
        try { el.style.setProperty(name, String(style[k])); } catch (e) { }
      }
    });
  }

  function sweep() {
    live = live.filter(function (r) {
      if (r.el.isConnected && !r.chart.isDisposed()) { return true; }
      if (!r.chart.isDisposed()) { r.chart.dispose(); }
      if (r.ro) { r.ro.disconnect(); }
      return false;
    });
  }

  function release(el) {
    live = live.filter(function (r) {
      if (r.el !== el) { return true; }
      if (!r.chart.isDisposed()) { r.chart.dispose(); }
      if (r.ro) { r.ro.disconnect(); }
      return false;
    });
    var old = window.echarts && window.echarts.getInstanceByDom(el);
    if (old) { old.dispose(); }
  }

  // Waits until the box has a size (a hidden tab or a dialog not yet open has none).
  function sized(el) {
    if (el.clientWidth > 0 && el.clientHeight > 0) { return Promise.resolve(); }
    return new Promise(function (resolve) {
      if (!window.ResizeObserver) { resolve(); return; }
      var ro = new ResizeObserver(function () {
        if (el.clientWidth > 0 && el.clientHeight > 0) { ro.disconnect(); resolve(); }
      });
      ro.observe(el);
    });
  }

  function draw(el, cfg, follow) {
    sweep();
    release(el);
    var note = el.querySelector(".vistana-note");
    if (note) { note.parentNode.removeChild(note); }
    var chart = window.echarts.init(el, null, {renderer: "canvas"});
    chart.setOption(prepare(cfg));
    var rec = {el: el, chart: chart, ro: null};
    if (follow && window.ResizeObserver) {
      rec.ro = new ResizeObserver(function () { if (!chart.isDisposed()) { chart.resize(); } });
      rec.ro.observe(el);
    }
    live.push(rec);
    el.setAttribute("data-vistana-ready", String((parseInt(el.getAttribute("data-vistana-ready") || "0", 10) || 0) + 1));
    return chart;
  }

  var MISSING = "The chart runtime is not loaded in this page: run vistana.load_runtime() in a cell.";

  // Draws `cfg` into `el` once the runtime and a size are there; says so while it waits long.
  function show(el, cfg, opts) {
    opts = opts || {};
    var done = false;
    var timer = setTimeout(function () {
      if (done) { return; }
      var note = el.querySelector(".vistana-note");
      if (note) { note.textContent = opts.urls && opts.urls.echarts
        ? "The chart library could not be loaded from " + opts.urls.echarts + "." : MISSING; }
    }, opts.patience || 4000);
    return ready(!!opts.gl, opts.urls).then(function () { return sized(el); }).then(function () {
      done = true; clearTimeout(timer);
      if (!el.isConnected && opts.needConnected) { return null; }
      return draw(el, cfg, opts.follow !== false);
    }, function () {
      done = true; clearTimeout(timer);
      var note = el.querySelector(".vistana-note");
      if (note) { note.textContent = "The chart library could not be loaded. Set its URL with vistana.set_script_urls()."; }
      return null;
    });
  }

  window.__vistana = {
    v: V, ready: ready, prepare: prepare, draw: draw, show: show, release: release, applyStyle: applyStyle,
    // test hook: charts alive in the page, optionally only those inside `root`
    live: function (root) { sweep(); return live.filter(function (r) { return !root || root.contains(r.el); }).length; },
    instances: function () { sweep(); return live.map(function (r) { return r.chart; }); }
  };
  try { window.dispatchEvent(new Event("vistana-core")); } catch (e) { }
})();
