// Stand-in page script: proves that a module script runs under the page policy.
const root = document.getElementById("root");
const band = document.createElement("div");
band.className = "zoq-placeholder-band";
band.textContent = "ZOQ Launcher";
root.appendChild(band);
document.title = "ZOQ Launcher (ready)";
