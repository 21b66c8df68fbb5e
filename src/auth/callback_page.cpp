#include "auth/callback_page.h"

namespace morlo::auth {

// Fragment values reach the page through textContent only, never innerHTML,
// so a description holding markup shows as text.
const std::string_view callbackPage = R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>morloctl login</title>
</head>
<body>
<div id="content"><p>one sec...</p></div>
<script>
(function () {
  var values = {};
  var fragment = window.location.hash.substring(1);
  if (fragment.length > 0) {
    fragment.split("&").forEach(function (pair) {
      var i = pair.indexOf("=");
      if (i < 0) { values[pair] = ""; } else { values[pair.substring(0, i)] = pair.substring(i + 1); }
    });
  }
  var content = document.getElementById("content");
  function line(tag, text) {
    var e = document.createElement(tag);
    e.textContent = text;
    content.appendChild(e);
  }
  var xhr = new XMLHttpRequest();
  xhr.open("POST", window.location.pathname + window.location.search, true);
  xhr.setRequestHeader("Content-Type", "application/json");
  xhr.onreadystatechange = function () { window.close(); };
  xhr.send(JSON.stringify(values));
  content.textContent = "";
  if (Object.prototype.hasOwnProperty.call(values, "error")) {
    line("h1", "Error: " + values["error"]);
    line("p", values["error_description"] || "");
  } else {
    line("h1", "Authentication successful!");
    line("p", "Return back to your application.");
    line("p", "This tab can be closed.");
  }
})();
</script>
</body>
</html>
)html";

}  // namespace morlo::auth
