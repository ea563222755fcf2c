"""Python versions of the search text rules, the oracles of the C++ tests:
folding, word pieces and the tokenizer, name splitting, singular forms,
spelling correction and the optimal string alignment distance. Written from
the rules, byte by byte, without looking at the engine's code."""

CJK = [(0x3400, 0x9FFF), (0x3040, 0x30FF), (0xAC00, 0xD7AF), (0xF900, 0xFAFF), (0x20000, 0x2FA1F)]


class Vocab:
    """Surface texts to rows: the lowest-index surface with a valid row."""

    def __init__(self, surfaces, rows):
        self.rows = {}
        for t, r in surfaces:
            if 0 <= r < rows and t and t not in self.rows:
                self.rows[t] = r

    def find(self, b: bytes) -> int:
        return self.rows.get(bytes(b), -1) if b else -1


def fold(b: bytes) -> bytes:
    out = bytearray()
    i = 0
    while i < len(b) and b[i] != 0 and len(out) < 95:
        c = b[i]
        if 65 <= c <= 90:
            out.append(c + 32)
            i += 1
            continue
        if c == 0xC3 and len(out) <= 93 and i + 1 < len(b):
            d = b[i + 1]
            if 0x80 <= d <= 0x96 or 0x98 <= d <= 0x9E:
                out += bytes([0xC3, d + 0x20])
                i += 2
                continue
        out.append(c)
        i += 1
    return bytes(out)


def seq_len(c):
    if c & 0xE0 == 0xC0:
        return 2
    if c & 0xF0 == 0xE0:
        return 3
    if c & 0xF8 == 0xF0:
        return 4
    return 1


def decode(b, pos):
    if pos >= len(b):
        return 0, len(b)
    c = b[pos]
    if c < 0x80:
        return c, pos + 1
    n = seq_len(c)
    if n == 1:
        return c, pos + 1
    if pos + n > len(b):
        return c, len(b)
    cp = c & (0x1F, 0x0F, 0x07)[n - 2]
    for k in range(1, n):
        cp = (cp << 6) | (b[pos + k] & 0x3F)
    return cp, pos + n


def is_cjk(cp):
    return any(a <= cp <= z for a, z in CJK)


def alnum(c):
    return 48 <= c <= 57 or 65 <= c <= 90 or 97 <= c <= 122


def pieces(b: bytes, vocab: Vocab):
    """(kind, bytes) with kind 'a' ASCII word, 'w' other word, 'c' CJK segment."""
    i = 0
    out = []
    while i < len(b):
        c = b[i]
        if alnum(c):
            j = i + 1
            while j < len(b) and (alnum(b[j]) or b[j] == 39) and not (65 <= b[j] <= 90 and 97 <= b[j - 1] <= 122):
                j += 1
            out.append(("a", b[i:j][:95]))
            i = j
        elif c >= 0x80:
            cp, end = decode(b, i)
            if is_cjk(cp):
                run = end
                while run < len(b) and b[run] >= 0x80:
                    cp2, e2 = decode(b, run)
                    if not is_cjk(cp2):
                        break
                    run = e2
                ends = []
                p = i
                while len(ends) < 8 and p < run:
                    p = min(p + seq_len(b[p]), run)
                    ends.append(p)
                seg = ends[0]
                for e in reversed(ends):
                    if vocab.find(b[i:e]) >= 0:
                        seg = e
                        break
                out.append(("c", b[i:seg]))
                i = seg
            else:
                j = i
                while j < len(b):
                    d = b[j]
                    if alnum(d) or d == 39:
                        j += 1
                    elif d >= 0x80:
                        j += seq_len(d)
                    else:
                        break
                j = min(j, len(b))
                out.append(("w", b[i:j][:95]))
                i = j
        else:
            i += 1
    return out


def tokenize(b: bytes, vocab: Vocab):
    ids = []
    for kind, p in pieces(b, vocab):
        if kind == "a":
            p = p.lower()
        elif kind == "w":
            p = fold(p)
        ids.append(vocab.find(p))
    return ids


def split_name(text: bytes, max_records=160):
    def run_char(c):
        return alnum(c) or c >= 0x80

    out = []
    i = 0
    while i < len(text) and len(out) < max_records:
        if not run_char(text[i]):
            i += 1
            continue
        end = i
        while end < len(text) and run_char(text[end]):
            end += 1
        run = text[i:end]
        if len(run) == 2 and run[0] in b"23" and run[1] in b"dD":
            out.append(bytes([run[0]]) + b"d")
            i = end
            continue
        p = 0
        while p < len(run) and len(out) < max_records:
            c = run[p]
            q = p + 1
            up = lambda x: 65 <= x <= 90
            low_or_high = lambda x: 97 <= x <= 122 or x >= 0x80
            if 48 <= c <= 57:
                while q < len(run) and 48 <= run[q] <= 57:
                    q += 1
            elif up(c) and q < len(run) and up(run[q]):
                while q < len(run) and up(run[q]):
                    q += 1
                if q < len(run) and low_or_high(run[q]):
                    q -= 1
            else:
                while q < len(run) and low_or_high(run[q]):
                    q += 1
            out.append(run[p:q][:47].lower())
            p = q
        i = end
    return out


def osa(a: bytes, b: bytes, bound: int) -> int:
    n, m = len(a), len(b)
    if n > 48 or m > 48 or abs(n - m) > bound:
        return bound + 1
    d = [[0] * (m + 1) for _ in range(n + 1)]
    for j in range(m + 1):
        d[0][j] = j
    for i in range(1, n + 1):
        d[i][0] = i
        for j in range(1, m + 1):
            v = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                v = min(v, d[i - 2][j - 2] + 1)
            d[i][j] = v
        if min(d[i]) > bound:
            return bound + 1
    return d[n][m]


def singularize(word: bytes, vocab, irregular):
    """vocab None: no model."""
    word = word[:47]
    if word in irregular:
        return irregular[word]
    if len(word) <= 3:
        return word
    has = (lambda w: vocab is not None and vocab.find(w) >= 0)
    if len(word) >= 5 and word.endswith(b"ies") and has(word[:-3] + b"y"):
        return word[:-3] + b"y"
    if len(word) >= 5 and word.endswith(b"ves") and has(word[:-3] + b"f"):
        return word[:-3] + b"f"
    if word.endswith(b"es"):
        t = word[-3:-2]
        if (t in (b"o", b"s", b"x", b"z") or (t == b"h" and word[-4:-3] in (b"c", b"s"))) and has(word[:-2]):
            return word[:-2]
    if word.endswith(b"s") and word[-2:-1] not in (b"i", b"s", b"u") and has(word[:-1]):
        return word[:-1]
    return word


def correct_spelling(word: bytes, vocab):
    """The best candidate word (before singularising), or None."""
    if not (5 <= len(word) <= 46) or not all(97 <= c <= 122 for c in word):
        return None
    own = vocab.find(word)
    if 0 <= own <= 250000:
        return None
    letters = [bytes([c]) for c in range(97, 123)]
    cands = []
    n = len(word)
    for i in range(1, n):
        if word[i] == word[i - 1]:
            cands.append(word[:i] + word[i + 1:])
        if i + 1 < n:
            cands.append(word[:i] + word[i + 1:i + 2] + word[i:i + 1] + word[i + 2:])
        for l in letters:
            if l[0] != word[i]:
                cands.append(word[:i] + l + word[i + 1:])
    for j in range(1, n + 1):
        for l in letters:
            cands.append(word[:j] + l + word[j:])
    best, best_row = None, None
    for c in cands:
        r = vocab.find(c)
        if 0 <= r <= 49999 and (best_row is None or r < best_row):
            best, best_row = c, r
    return best
