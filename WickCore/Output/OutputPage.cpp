/*
 * Serves one fixed HTML page whose script shows the clean output in a browser. The script polls
 * /state with the token from its own address, and a new sequence either loads /frame for that
 * sequence or clears the page to the named mode. A new picture goes into its own image element and
 * is swapped in only after it decodes and while its sequence is still the one shown. A failed poll
 * or picture is retried after a random wait between half and all of min(1000, 50·2^failures) ms:
 * 25–50 ms after the first, 200–400 after three, 500–1000 from five on. A 409 for a picture asks
 * for the state at once, and bytes that arrive whole but do not decode clear the page until the
 * state names another picture.
 */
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
  var polling = false, pollAgain = false, timer = null, pollFailures = 0;
  // A refused or failed request keeps what is shown and is tried again after a wait that grows
  // with the failures in a row, up to a second, spread at random: the output takes eight
  // connections at once from all its viewers, and pages that came back together would be refused
  // together again.
  function backoff(failures) {
    var longest = Math.min(1000, 50 * Math.pow(2, failures));
    return longest / 2 + Math.random() * longest / 2;
  }
  function clear(mode) {
    var image = document.getElementById("frame");
    image.style.display = "none";
    image.removeAttribute("src");
    document.body.setAttribute("data-mode", mode);
  }
  // What became of a picture the browser did not show: "changed" (409: a newer one was
  // published after the poll that announced it), "broken" (its bytes came whole and do not
  // decode) or "failed" (refused, cut off or otherwise not answered: worth another try).
  function diagnose(address) {
    return fetch(address, {cache: "no-store"}).then(function (response) {
      if (response.status === 409) return "changed";
      if (!response.ok) return "failed";
      return response.blob().then(function (bytes) {
        return createImageBitmap(bytes).then(function (bitmap) {
          bitmap.close();
          return "failed";
        }, function () {
          return "broken";
        });
      }, function () {
        return "failed";
      });
    }, function () {
      return "failed";
    });
  }
  function load(sequence, failures) {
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
      diagnose(next.src).then(function (outcome) {
        if (shown !== sequence) return;
        if (outcome === "changed") { pollSoon(0); return; }
        // Cleared, and asked for again only once the state names another picture.
        if (outcome === "broken") { clear("clear"); return; }
        setTimeout(function () {
          if (shown === sequence) load(sequence, failures + 1);
        }, backoff(failures));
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
    var failed = false;
    fetch("/state?token=" + token, {cache: "no-store"}).then(function (response) {
      if (!response.ok) throw new Error("status " + response.status);
      return response.json();
    }).then(function (state) {
      if (typeof state.sequence !== "number" || typeof state.mode !== "string") throw new Error("state");
      pollFailures = 0;
      if (state.sequence === shown) return;
      shown = state.sequence;
      if (state.mode === "slide") load(shown, 0); else clear(state.mode);
    }).catch(function () {
      failed = true;
      pollFailures++;
    }).then(function () {
      polling = false;
      pollSoon(pollAgain ? 0 : failed ? backoff(pollFailures) : 50);
    });
  }
  poll();
})();
</script></body>
</html>
)html";

} // namespace

// Every caller gets the same QByteArray, built on the first call; C++ makes that first
// construction thread-safe.
const QByteArray& html()
{
    // fromRawData wraps the array without copying it, which holds because the array has static
    // storage and outlives every caller. sizeof page - 1 leaves out the terminating NUL, so the
    // bytes end with the newline after </html>.
    static const QByteArray document = QByteArray::fromRawData(page, sizeof page - 1);
    return document;
}

} // namespace wick::OutputPage
