.pragma library

// A JSONPath evaluator that only walks data: the path, bracket, filter and
// comparison forms are parsed here and applied to the parsed document, so no
// text from the document (or the query) is ever run as script.
//
// Forms: $  .name  ['name']  ..name  ..*  *  [n]  [-n]  [a,b]  ['a','b']
// [start:end:step]  [(@.length-1)]  [?(@.key)]  [?(@.a.b op value)] with
// op one of == != < <= > >= (also === and !==), combined with && || ! and
// parentheses; values are numbers, quoted texts, true, false and null.

var lastError = ""

function hasOwn(obj, key) {
    return obj !== null && obj !== undefined && Object.prototype.hasOwnProperty.call(obj, key)
}

function isContainer(node) {
    return node !== null && typeof node === "object"
}

// ---- parsing ------------------------------------------------------------

function Parser(text) {
    this.text = text
    this.pos = 0
}

Parser.prototype.fail = function (message) {
    throw new Error(message + " at " + this.pos + " in '" + this.text + "'")
}

Parser.prototype.peek = function (n) {
    return this.text.substr(this.pos, n === undefined ? 1 : n)
}

Parser.prototype.eof = function () {
    return this.pos >= this.text.length
}

Parser.prototype.skipSpace = function () {
    while (!this.eof() && /\s/.test(this.text.charAt(this.pos)))
        this.pos++
}

Parser.prototype.expect = function (s) {
    this.skipSpace()
    if (this.peek(s.length) !== s)
        this.fail("expected '" + s + "'")
    this.pos += s.length
}

// A key in dot notation; inside filters a '-' ends it (@.length-1).
Parser.prototype.name = function (allowDash) {
    var pattern = allowDash ? /[A-Za-z0-9_$\-]/ : /[A-Za-z0-9_$]/
    var start = this.pos
    while (!this.eof() && pattern.test(this.text.charAt(this.pos)))
        this.pos++
    if (start === this.pos)
        this.fail("expected a name")
    return this.text.substring(start, this.pos)
}

Parser.prototype.quoted = function () {
    var quote = this.text.charAt(this.pos)
    this.pos++
    var out = ""
    while (true) {
        if (this.eof())
            this.fail("unterminated text")
        var c = this.text.charAt(this.pos++)
        if (c === quote)
            return out
        if (c === "\\") {
            if (this.eof())
                this.fail("unterminated text")
            c = this.text.charAt(this.pos++)
        }
        out += c
    }
}

Parser.prototype.integer = function () {
    this.skipSpace()
    var m = /^-?[0-9]+/.exec(this.text.substring(this.pos))
    if (!m)
        return null
    this.pos += m[0].length
    return parseInt(m[0], 10)
}

Parser.prototype.number = function () {
    var m = /^-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?/.exec(this.text.substring(this.pos))
    if (!m)
        return null
    this.pos += m[0].length
    return parseFloat(m[0])
}

// The whole path: a list of steps { descend, selector }.
Parser.prototype.path = function () {
    var steps = []
    this.skipSpace()
    if (this.peek() === "$")
        this.pos++
    while (true) {
        this.skipSpace()
        if (this.eof())
            break
        var descend = false
        if (this.peek(2) === "..") {
            this.pos += 2
            descend = true
            if (this.peek() === "[") {
                this.pos++
                steps.push({ descend: true, selector: this.bracket() })
                continue
            }
        } else if (this.peek() === ".") {
            this.pos++
        } else if (this.peek() === "[") {
            this.pos++
            steps.push({ descend: false, selector: this.bracket() })
            continue
        } else {
            this.fail("unexpected character")
        }
        if (this.peek() === "*") {
            this.pos++
            steps.push({ descend: descend, selector: { kind: "wild" } })
        } else {
            steps.push({ descend: descend, selector: { kind: "union", items: [this.name(true)] } })
        }
    }
    return steps
}

// After '['; consumes the closing ']'.
Parser.prototype.bracket = function () {
    this.skipSpace()
    var selector
    var c = this.peek()
    if (c === "*") {
        this.pos++
        selector = { kind: "wild" }
    } else if (this.peek(2) === "?(") {
        this.pos += 2
        selector = { kind: "filter", expr: this.orExpr() }
        this.expect(")")
    } else if (c === "(") {
        this.pos++
        selector = { kind: "script", expr: this.additive() }
        this.expect(")")
    } else {
        selector = this.unionOrSlice()
    }
    this.expect("]")
    return selector
}

Parser.prototype.unionOrSlice = function () {
    var items = []
    while (true) {
        this.skipSpace()
        var c = this.peek()
        if (c === "'" || c === '"') {
            items.push(this.quoted())
        } else {
            var first = this.integer()
            this.skipSpace()
            if (this.peek() === ":") {
                if (items.length > 0)
                    this.fail("a slice cannot be part of a union")
                return this.slice(first)
            }
            if (first === null)
                this.fail("expected an index or a name")
            items.push(first)
        }
        this.skipSpace()
        if (this.peek() !== ",")
            break
        this.pos++
    }
    return { kind: "union", items: items }
}

Parser.prototype.slice = function (start) {
    this.pos++ // ':'
    var end = this.integer()
    var step = null
    this.skipSpace()
    if (this.peek() === ":") {
        this.pos++
        step = this.integer()
    }
    if (step === 0)
        this.fail("a slice step of 0")
    return { kind: "slice", start: start, end: end, step: step === null ? 1 : step }
}

// Filter expressions: || over && over ! and comparisons.
Parser.prototype.orExpr = function () {
    var left = this.andExpr()
    while (true) {
        this.skipSpace()
        if (this.peek(2) !== "||")
            return left
        this.pos += 2
        left = { op: "||", left: left, right: this.andExpr() }
    }
}

Parser.prototype.andExpr = function () {
    var left = this.unary()
    while (true) {
        this.skipSpace()
        if (this.peek(2) !== "&&")
            return left
        this.pos += 2
        left = { op: "&&", left: left, right: this.unary() }
    }
}

Parser.prototype.unary = function () {
    this.skipSpace()
    if (this.peek() === "!" && this.peek(2) !== "!=") {
        this.pos++
        return { op: "!", operand: this.unary() }
    }
    if (this.peek() === "(") {
        this.pos++
        var inner = this.orExpr()
        this.expect(")")
        return inner
    }
    return this.comparison()
}

var comparisonOps = ["===", "!==", "==", "!=", "<=", ">=", "<", ">"]

Parser.prototype.comparison = function () {
    var left = this.additive()
    this.skipSpace()
    for (var i = 0; i < comparisonOps.length; ++i) {
        var op = comparisonOps[i]
        if (this.peek(op.length) === op) {
            this.pos += op.length
            return { op: op, left: left, right: this.additive() }
        }
    }
    return { op: "truthy", operand: left }
}

// An operand, optionally followed by + or - and a number (for @.length-1).
Parser.prototype.additive = function () {
    var left = this.operand()
    while (true) {
        this.skipSpace()
        var c = this.peek()
        if (c !== "+" && c !== "-")
            return left
        this.pos++
        left = { op: c, left: left, right: this.operand() }
    }
}

Parser.prototype.operand = function () {
    this.skipSpace()
    var c = this.peek()
    if (c === "@") {
        this.pos++
        return { op: "path", keys: this.relativeKeys() }
    }
    if (c === "'" || c === '"')
        return { op: "value", value: this.quoted() }
    var rest = this.text.substring(this.pos)
    var words = [["true", true], ["false", false], ["null", null]]
    for (var i = 0; i < words.length; ++i) {
        if (rest.indexOf(words[i][0]) === 0 && !/^[A-Za-z0-9_]/.test(rest.charAt(words[i][0].length))) {
            this.pos += words[i][0].length
            return { op: "value", value: words[i][1] }
        }
    }
    var n = this.number()
    if (n === null)
        this.fail("expected a value")
    return { op: "value", value: n }
}

// The keys after '@': .name, ['name'] and [n].
Parser.prototype.relativeKeys = function () {
    var keys = []
    while (true) {
        var c = this.peek()
        if (c === "." && this.peek(2) !== "..") {
            this.pos++
            keys.push(this.name(false))
        } else if (c === "[") {
            this.pos++
            this.skipSpace()
            var q = this.peek()
            if (q === "'" || q === '"') {
                keys.push(this.quoted())
            } else {
                var n = this.integer()
                if (n === null)
                    this.fail("expected an index or a name")
                keys.push(n)
            }
            this.expect("]")
        } else {
            return keys
        }
    }
}

// ---- evaluation -----------------------------------------------------------

function member(node, key) {
    if (typeof key === "number") {
        if (!Array.isArray(node))
            return undefined
        var i = key < 0 ? node.length + key : key
        return (i >= 0 && i < node.length) ? node[i] : undefined
    }
    if (typeof node === "string" && key === "length")
        return node.length
    if (!isContainer(node) || !hasOwn(node, key))
        return undefined
    return node[key]
}

function evaluate(expr, current) {
    switch (expr.op) {
    case "value":
        return expr.value
    case "path":
        var node = current
        for (var i = 0; i < expr.keys.length && node !== undefined; ++i)
            node = member(node, expr.keys[i])
        return node
    case "+":
    case "-":
        var a = evaluate(expr.left, current)
        var b = evaluate(expr.right, current)
        if (typeof a !== "number" || typeof b !== "number")
            return undefined
        return expr.op === "+" ? a + b : a - b
    case "truthy":
        var v = evaluate(expr.operand, current)
        return v !== undefined && v !== null && v !== false
    case "!":
        return !evaluate(expr.operand, current)
    case "&&":
        return !!evaluate(expr.left, current) && !!evaluate(expr.right, current)
    case "||":
        return !!evaluate(expr.left, current) || !!evaluate(expr.right, current)
    }
    var l = evaluate(expr.left, current)
    var r = evaluate(expr.right, current)
    switch (expr.op) {
    case "==":
    case "===":
        return l === r
    case "!=":
    case "!==":
        return l !== r
    }
    // Ordering only between two numbers or two texts.
    if (!((typeof l === "number" && typeof r === "number") || (typeof l === "string" && typeof r === "string")))
        return false
    switch (expr.op) {
    case "<":
        return l < r
    case "<=":
        return l <= r
    case ">":
        return l > r
    case ">=":
        return l >= r
    }
    return false
}

function children(node) {
    if (Array.isArray(node))
        return node.slice()
    if (!isContainer(node))
        return []
    var keys = Object.keys(node)
    var out = []
    for (var i = 0; i < keys.length; ++i)
        out.push(node[keys[i]])
    return out
}

function select(selector, node, out) {
    switch (selector.kind) {
    case "wild":
        Array.prototype.push.apply(out, children(node))
        return
    case "union":
        for (var i = 0; i < selector.items.length; ++i) {
            var v = member(node, selector.items[i])
            if (v !== undefined)
                out.push(v)
        }
        return
    case "slice":
        if (!Array.isArray(node))
            return
        var len = node.length
        var step = selector.step
        var norm = function (x, dflt) {
            if (x === null)
                return dflt
            return x < 0 ? Math.max(x + len, step > 0 ? 0 : -1) : Math.min(x, step > 0 ? len : len - 1)
        }
        var start = norm(selector.start, step > 0 ? 0 : len - 1)
        var end = norm(selector.end, step > 0 ? len : -1)
        for (var k = start; step > 0 ? k < end : k > end; k += step)
            out.push(node[k])
        return
    case "filter":
        var items = children(node)
        for (var j = 0; j < items.length; ++j) {
            if (evaluate(selector.expr, items[j]))
                out.push(items[j])
        }
        return
    case "script":
        var key = evaluate(selector.expr, node)
        if (typeof key === "number" || typeof key === "string") {
            var found = member(node, key)
            if (found !== undefined)
                out.push(found)
        }
        return
    }
}

// The node and all nodes below it, in document order; iterative so that a
// deeply nested document cannot exhaust the stack.
function descendants(node) {
    var out = []
    var stack = [node]
    while (stack.length > 0) {
        var n = stack.pop()
        out.push(n)
        var kids = children(n)
        for (var i = kids.length - 1; i >= 0; --i) {
            if (isContainer(kids[i]))
                stack.push(kids[i])
        }
    }
    return out
}

// The nodes the path selects, in document order; null when the path cannot
// be read (lastError says why).
function query(document, path) {
    lastError = ""
    var steps
    try {
        steps = new Parser(String(path)).path()
    } catch (e) {
        lastError = e.message
        return null
    }
    var nodes = [document]
    for (var s = 0; s < steps.length; ++s) {
        var step = steps[s]
        var next = []
        for (var n = 0; n < nodes.length; ++n) {
            var bases = step.descend ? descendants(nodes[n]) : [nodes[n]]
            for (var b = 0; b < bases.length; ++b)
                select(step.selector, bases[b], next)
        }
        nodes = next
    }
    return nodes
}
