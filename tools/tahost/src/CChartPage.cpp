/*
 * Builds an HTML page around a chart's SVG, with a script that lets the reader zoom in time and
 * read values under the pointer. dataJson() writes the geometry, axis limits and points as JSON,
 * html() places it next to the SVG, and the script parses it once on load. From then on the script
 * keeps the visible span in its view variable and redraws lines and time ticks from the JSON. The
 * keys written here, and the ids, classes and data attributes the script looks up in the SVG, must
 * change together with the script.
 */
#include "CChartPage.h"

#include <cmath>
#include <cstdio>

#include "CJsonWriter.h"

namespace TargetAgent {
namespace HostTool {

namespace {
// Zoom, pointer read-out and time ticks of the zoomed axis; the tick steps and labels follow
// CTimeAxis and CAxisScale.
const char* const kScript = R"JS(
(function () {
  var data = JSON.parse(document.getElementById('chart-data').textContent);
  var svg = document.querySelector('svg');
  var panels = svg.querySelectorAll('g.panel');
  var band = svg.querySelector('rect.selection');
  var pointer = svg.querySelector('line.pointer');
  var readout = document.getElementById('readout');
  var plot = data.plot, view = [data.lower, data.upper], dragFrom = null;
  var steps = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 15e3, 3e4, 6e4, 12e4,
               3e5, 6e5, 9e5, 18e5, 36e5, 72e5, 108e5, 216e5, 432e5, 864e5, 1728e5, 6048e5,
               2592e6, 31536e6];

  function toPixel(x) { return plot.left + (x - view[0]) / (view[1] - view[0]) * plot.width; }
  function toTime(px) { return view[0] + (px - plot.left) / plot.width * (view[1] - view[0]); }
  function iso(x) { return new Date(data.origin + x).toISOString(); }
  function short(v) {
    var m = Math.abs(v), s = '';
    if (m >= 1e9) { v /= 1e9; s = 'G'; } else if (m >= 1e6) { v /= 1e6; s = 'M'; }
    else if (m >= 1e4) { v /= 1e3; s = 'k'; }
    return String(Number(v.toPrecision(4))) + s;
  }
  function nice(v, round) {
    var e = Math.pow(10, Math.floor(Math.log(v) / Math.LN10)), f = v / e;
    if (round) return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * e;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * e;
  }
  function wallLabel(x, step, days) {
    var t = iso(x);
    if (step >= 864e5) return t.slice(0, 10);
    return (days ? t.slice(5, 10) + ' ' : '') +
        t.slice(11, step >= 6e4 ? 16 : step >= 1e3 ? 19 : 23);
  }
  function ticks() {
    var span = view[1] - view[0], list = [], step, x, i;
    if (data.wallClock) {
      step = steps[steps.length - 1];
      for (i = 0; i < steps.length; i++) if (span / steps[i] < plot.maxTicks) { step = steps[i]; break; }
      var days = iso(view[0]).slice(0, 10) !== iso(view[1]).slice(0, 10);
      for (x = Math.ceil((data.origin + view[0]) / step) * step - data.origin; x <= view[1]; x += step)
        list.push([x, wallLabel(x, step, days)]);
    } else {
      step = nice(nice(span / 1000, false) / (plot.maxTicks - 1), true);
      for (x = Math.ceil(view[0] / 1000 / step) * step; x <= view[1] / 1000 + step * 1e-9; x += step)
        list.push([x * 1000, short(Math.abs(x) < step * 1e-9 ? 0 : x)]);
    }
    return list;
  }
  // First index of a point at or after x in a flat [x, y, x, y, ...] list.
  function search(points, x) {
    var low = 0, high = points.length / 2;
    while (low < high) { var mid = (low + high) >> 1; if (points[2 * mid] < x) low = mid + 1; else high = mid; }
    return low;
  }
  function render() {
    var list = ticks();
    for (var p = 0; p < panels.length; p++) {
      var group = panels[p].querySelector('g.xticks');
      var lineTemplate = group.querySelector('line'), textTemplate = group.querySelector('text');
      while (group.firstChild) group.removeChild(group.firstChild);
      list.forEach(function (tick) {
        var px = toPixel(tick[0]).toFixed(1), line = lineTemplate.cloneNode(), text = textTemplate.cloneNode();
        line.setAttribute('x1', px); line.setAttribute('x2', px);
        text.setAttribute('x', px); text.textContent = tick[1];
        group.appendChild(line); group.appendChild(text);
      });
      var panel = data.panels[p];
      var bottom = panel.top + plot.height, scale = plot.height / (panel.yUpper - panel.yLower);
      panel.series.forEach(function (series, s) {
        var pts = series.points, from = Math.max(0, search(pts, view[0]) - 1);
        var to = Math.min(pts.length / 2, search(pts, view[1]) + 1), segments = [[]];
        for (var i = from; i < to; i++) {
          // A value of null breaks the line: the samples paused there.
          if (pts[2 * i + 1] === null) { if (segments[segments.length - 1].length) segments.push([]); continue; }
          segments[segments.length - 1].push(toPixel(pts[2 * i]).toFixed(1) + ',' +
            (bottom - (pts[2 * i + 1] / panel.unitDivisor - panel.yLower) * scale).toFixed(1));
        }
        var lines = panels[p].querySelectorAll('polyline.series[data-index="' + s + '"]'), first = lines[0], at = first;
        for (var k = 1; k < lines.length; k++) first.parentNode.removeChild(lines[k]);
        first.setAttribute('points', segments[0].join(' '));
        for (k = 1; k < segments.length; k++) {
          var more = first.cloneNode();
          more.setAttribute('points', segments[k].join(' '));
          first.parentNode.insertBefore(more, at.nextSibling);
          at = more;
        }
      });
      var lone = panels[p].querySelectorAll('circle[data-x]');
      for (var c = 0; c < lone.length; c++) lone[c].setAttribute('cx', toPixel(+lone[c].getAttribute('data-x')).toFixed(1));
    }
  }
  function svgX(event) {
    var point = svg.createSVGPoint();
    point.x = event.clientX; point.y = event.clientY;
    var x = point.matrixTransform(svg.getScreenCTM().inverse()).x;
    return Math.min(plot.left + plot.width, Math.max(plot.left, x));
  }
  function show(px) {
    var x = toTime(px), parts = [data.wallClock ? iso(x).replace('T', ' ').replace('Z', ' UTC') : (x / 1000).toFixed(3) + ' s'];
    data.panels.forEach(function (panel) {
      panel.series.forEach(function (series) {
        var pts = series.points, i = search(pts, x);
        if (i > 0 && (i === pts.length / 2 || x - pts[2 * i - 2] < pts[2 * i] - x)) i--;
        if (pts.length) parts.push(series.name + '=' + (pts[2 * i + 1] === null ? '-' : Number(pts[2 * i + 1].toPrecision(10))));
      });
    });
    readout.textContent = parts.join('   ');
    pointer.setAttribute('x1', px); pointer.setAttribute('x2', px);
    pointer.setAttribute('visibility', 'visible');
  }
  svg.addEventListener('mousedown', function (event) { dragFrom = svgX(event); event.preventDefault(); });
  window.addEventListener('mousemove', function (event) {
    var px = svgX(event);
    if (dragFrom === null) { show(px); return; }
    band.setAttribute('x', Math.min(dragFrom, px)); band.setAttribute('width', Math.abs(px - dragFrom));
    band.setAttribute('visibility', 'visible');
  });
  window.addEventListener('mouseup', function (event) {
    if (dragFrom === null) return;
    var px = svgX(event), a = Math.min(dragFrom, px), b = Math.max(dragFrom, px);
    dragFrom = null;
    band.setAttribute('visibility', 'hidden');
    if (b - a < 4) return;
    view = [toTime(a), toTime(b)];
    render();
  });
  svg.addEventListener('dblclick', function () { view = [data.lower, data.upper]; render(); });
  svg.addEventListener('mouseleave', function () { pointer.setAttribute('visibility', 'hidden'); });
})();
)JS";

// JSON inside a script element must not hold "</script" or "<!--" (in a series name, say):
// '<' occurs only inside JSON strings, where \u003c stands for it.
std::string scriptSafe(const std::string& json) {
    std::string safe;
    for (char c : json) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return safe;
}

// Whole numbers in full ("2250", not "2.25e+03"), others to ten digits: short and exact
// enough for the read-out.
std::string compactNumber(double value) {
    // A NaN or infinite y becomes null, which is valid JSON and the mark at which the script
    // breaks a line. The read-out shows "-" there.
    if (!std::isfinite(value)) return "null";
    char text[32];
    // Below 1e15 a double holds each whole number exactly, so "%.0f" prints the true value. Either
    // format fits the 32 characters: at most 15 digits and a sign here, ten digits with sign,
    // point and exponent in the other branch.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Writes x and y in turn, so point i sits at 2i and 2i + 1: (0, 5) and (10, NaN) give
// [0,5,10,null]. The script finds points by binary search on x, so they must arrive in ascending
// order with finite x; nothing is sorted here. No points give [], which the read-out skips.
std::string flatPoints(const std::vector<CSvgChart::Point>& points) {
    std::string list = "[";
    for (const CSvgChart::Point& point : points) {
        // A length of 1 means that only the opening bracket is there, so no comma is due. The
        // series and panel lists below use the same test.
        if (list.size() > 1) list += ',';
        list += compactNumber(point.x) + "," + compactNumber(point.y);
    }
    return list + "]";
}
}  // namespace

// The script pairs this data with the SVG by position: panel i with the i-th panel group, series s
// with the polylines whose data-index is s. The order of both lists must therefore match the
// drawing.
std::string CChartPage::dataJson(const CSvgChart& chart) {
    const CTimeAxis& axis = chart.timeAxis();
    CJsonWriter plot;
    // The script turns a time into a pixel with left and width, so these must be the numbers the
    // SVG was drawn with. For wall-clock time it takes the first step with span / step below
    // maxTicks: with maxTicks 8, ten minutes give ticks every two minutes, because one-minute
    // steps would give 10.
    plot.integer("left", CSvgChart::kPlotLeft)
        .integer("width", CSvgChart::kPlotWidth)
        .integer("height", CSvgChart::kPlotHeight)
        .integer("maxTicks", axis.maxTicks());
    std::string panels = "[";
    for (size_t i = 0; i < chart.panels().size(); ++i) {
        const CSvgChart::Panel& panel = chart.panels()[i];
        // The same rounded limits go to the script as yLower and yUpper, so zooming changes the
        // time axis only and the value axis stays put.
        const CAxisScale scale = CSvgChart::valueScale(panel);
        std::string series = "[";
        for (const CSvgChart::Series& one : panel.series) {
            CJsonWriter entry;
            // The detail points replace the plain ones when there are any, so zooming and the
            // read-out work on them. A series without detail falls back to its plain points.
            entry.text("name", one.name)
                .raw("points", flatPoints(one.detail.empty() ? one.points : one.detail));
            series += (series.size() > 1 ? "," : "") + entry.str();
        }
        CJsonWriter entry;
        // The points stay in their raw unit, while the limits are in the divided one. The script
        // divides each y by unitDivisor before placing it, so with a divisor of 1000 a y of 2500
        // is drawn at 2.5, yet the read-out shows 2500.
        entry.integer("top", CSvgChart::plotTop(i))
            .real("unitDivisor", panel.unitDivisor)
            .real("yLower", scale.lower())
            .real("yUpper", scale.upper())
            .raw("series", series + "]");
        panels += (panels.size() > 1 ? "," : "") + entry.str();
    }
    CJsonWriter data;
    // Point times and both limits are milliseconds counted from origin. The script adds origin to
    // get a UTC date when wallClock is set; otherwise it shows the offset in seconds, 1500 as
    // "1.500 s". The limits are the first view and the one a double-click returns to.
    data.boolean("wallClock", axis.wallClock())
        .integer("origin", axis.origin())
        .real("lower", axis.lower())
        .real("upper", axis.upper())
        .raw("plot", plot.str())
        .raw("panels", panels + "]");
    // Done once on the whole text, since CJsonWriter leaves '<' in strings as it is.
    return scriptSafe(data.str());
}

std::string CChartPage::html(const CSvgChart& chart) {
    // The title is plain text and goes through escape() before it enters the markup. The SVG is
    // markup already and is inserted as it stands.
    const std::string title = CSvgChart::escape(chart.title());
    // The order in the body matters: the script runs as soon as it is read and looks up the
    // read-out, the SVG and the data at once, so all three must come before it. The data block has
    // a JSON type, so the browser doesn't run it and the script reads it as text. The script takes
    // the first SVG on the page, so no other may precede the chart.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           title +
           "</title>\n<style>\nbody { font-family: sans-serif; margin: 16px; }\n"
           ".hint { color: #555555; font-size: 12px; margin: 0 0 4px; }\n"
           "#readout { font-size: 13px; min-height: 1.4em; white-space: pre; }\n"
           "svg { cursor: crosshair; user-select: none; }\n</style>\n</head>\n<body>\n"
           "<p class=\"hint\">Drag across the chart to zoom into that time span, double-click "
           "to see all of it again; the values under the pointer show below.</p>\n"
           "<div id=\"readout\"></div>\n" +
           chart.svg(CSvgChart::kInline) + "<script type=\"application/json\" id=\"chart-data\">" +
           dataJson(chart) + "</script>\n<script>" + kScript + "</script>\n</body>\n</html>\n";
}

}  // namespace HostTool
}  // namespace TargetAgent
