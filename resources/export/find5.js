// Search box of the exported room pages: finds the typed text in the page,
// one hit after another, and wraps around at the end.
(function () {
    var box = document.createElement('input');
    box.type = 'search';
    box.size = 16;
    var next = document.createElement('button');
    next.textContent = '찾기';
    function find() {
        var text = box.value;
        if (!text || !window.find)
            return;
        if (!window.find(text, false, false, true))
            window.alert('"' + text + '" : 찾을 수 없습니다.');
    }
    next.onclick = find;
    box.onkeydown = function (e) { if (e.key === 'Enter') find(); };
    var here = document.currentScript && document.currentScript.parentNode;
    (here || document.body).appendChild(box);
    (here || document.body).appendChild(next);
})();
