// Run after examples/example.html has loaded (velumar-host example.html
// sign_fields.js): signs the page's protected data the way a seal placed on
// it protects it (the values of its editable fields joined without
// separators) with the first certificate of the user's store, and prints the
// data and the signature for scripts/run_example.sh to build the store data.
(function () {
  var seal = document.getElementById("DVelumarSeal");
  var data = "";
  var fields = document.forms["approval"].elements;
  for (var i = 0; i < fields.length; i++) {
    var f = fields[i];
    var tag = f.tagName;
    if (tag === "TEXTAREA" || tag === "SELECT" || (tag === "INPUT" && f.type === "text")) data += f.value;
  }
  seal.AdjustFlag("", 1, 2);  // sign with the user's certificate store
  var signature = seal.CertSignData(data, "", 0);
  if (host.hresult !== 0 || signature === "") {
    console.error("signing failed: HRESULT " + host.hresult);
    host.exit(1);
  }
  console.log("SIGNED-DATA " + data);
  console.log("SIGNATURE " + signature);
  console.log("SERIAL " + seal.GetCertInfo(1, 0, ""));
})();
