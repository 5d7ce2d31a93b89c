#include "WickCore/Output/OutputPage.h"

namespace wick::OutputPage {

namespace {

// The next picture is loaded into an element of its own and swapped in whole: answers carry
// "no-store", so handing its address to the visible element would fetch it a second time.
constexpr char page[] = R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Clean presentation output</title>
<style>
html,body{margin:0;width:100%;height:100%;overflow:hidden;background:transparent}
#frame{width:100%;height:100%;object-fit:contain;display:none}
body[data-mode="blackout"]{background:#000}
</style>
</head>
<body data-mode="disabled"><img id="frame" alt=""><script>
(function () {
  "use strict";
  var token = encodeURIComponent(new URLSearchParams(location.search).get("token") || "");
  var shown = -1;
  var lastGood = performance.now();
  var polling = false, pollAgain = false, timer = null;
  function clear(mode) {
    var image = document.getElementById("frame");
    image.style.display = "none";
    image.removeAttribute("src");
    document.body.setAttribute("data-mode", mode);
  }
  function load(sequence) {
    var next = new Image();
    next.alt = "";
    next.src = "/frame?token=" + token + "&sequence=" + sequence;
    next.decode().then(function () {
      if (shown !== sequence) return;
      next.id = "frame";
      next.style.display = "block";
      document.body.setAttribute("data-mode", "slide");
      document.getElementById("frame").replaceWith(next);
    }, function () {
      if (shown !== sequence) return;
      // An image reveals no status: ask once more. 409 means the picture changed after the poll
      // that announced it; the one shown stays until the state names the newer one.
      fetch(next.src, {cache: "no-store"}).then(function (response) {
        return response.status === 409;
      }, function () {
        return false;
      }).then(function (changed) {
        if (shown !== sequence) return;
        if (changed) { pollSoon(0); return; }
        shown = -1;
        clear("clear");
      });
    });
  }
  function pollSoon(delay) {
    if (polling) { pollAgain = pollAgain || delay === 0; return; }
    clearTimeout(timer);
    timer = setTimeout(poll, delay);
  }
  function poll() {
    polling = true;
    pollAgain = false;
    fetch("/state?token=" + token, {cache: "no-store"}).then(function (response) {
      if (!response.ok) throw new Error("status " + response.status);
      return response.json();
    }).then(function (state) {
      if (typeof state.sequence !== "number" || typeof state.mode !== "string") throw new Error("state");
      lastGood = performance.now();
      if (state.sequence === shown) return;
      shown = state.sequence;
      if (state.mode === "slide") load(shown); else clear(state.mode);
    }).catch(function () {
      if (performance.now() - lastGood > 1000) { shown = -1; clear("clear"); }
    }).then(function () {
      polling = false;
      pollSoon(pollAgain ? 0 : 50);
    });
  }
  poll();
})();
</script></body>
</html>
)html";

} // namespace

const QByteArray& html()
{
    static const QByteArray document = QByteArray::fromRawData(page, sizeof page - 1);
    return document;
}

} // namespace wick::OutputPage
