"""The INI form the client's settings library writes (and reads): sections and keys with %XX,
%UXXXX and backslash escapes, values with quotes, backslash escapes (\\xNNNN for non-ASCII) and
unquoted commas that make a list. Raw bytes of values are UTF-8, as the client reads them.
Binary forms of that library ("@ByteArray(...)", "@Variant(...)", ...) cannot be read here."""

import re

ESCAPES = {'a': '\a', 'b': '\b', 'f': '\f', 'n': '\n', 'r': '\r', 't': '\t', 'v': '\v',
           '"': '"', '?': '?', "'": "'", '\\': '\\'}
HEX = '0123456789abcdefABCDEF'
OCTAL = '01234567'
BINARY_FORM = re.compile(r'@(ByteArray|String|Variant|DateTime|Rect|Size|Point|Invalid)\(')


class IniError(ValueError):
    pass


def _utf16(text):
    """Pairs of \\x escapes that form a UTF-16 surrogate pair become the one character they are."""
    return text.encode('utf-16-le', 'surrogatepass').decode('utf-16-le', 'replace')


def _value_list(raw):
    """A value's text as the settings library reads it: a string, or a list of strings when it
    holds commas outside quotes."""
    items, current = [], []
    i, n = 0, len(raw)
    quoted_any = False     # the current item had quotes: its trailing blanks are kept
    in_quotes = False
    is_list = False
    chop_limit = 0         # blanks before this index are the value's own (escaped)

    def chop():
        text = ''.join(current)
        if not quoted_any:
            keep = text[:chop_limit]
            text = keep + text[chop_limit:].rstrip(' \t')
        return text

    def skip_blanks(j):
        while j < n and raw[j] in ' \t':
            j += 1
        return j

    i = skip_blanks(0)
    while i < n:
        ch = raw[i]
        if ch == '\\':
            i += 1
            if i >= n:
                break
            ch = raw[i]
            i += 1
            if ch in ESCAPES:
                current.append(ESCAPES[ch])
            elif ch == 'x' and i < n and raw[i] in HEX:
                j = i
                while j < n and raw[j] in HEX:
                    j += 1
                current.append(chr(int(raw[i:j], 16) & 0xFFFF))
                i = j
            elif ch in OCTAL:
                j = i
                while j < n and raw[j] in OCTAL:
                    j += 1
                current.append(chr(int(raw[i - 1:j], 8) & 0xFFFF))
                i = j
            elif ch in '\r\n':
                if i < n and raw[i] in '\r\n' and raw[i] != ch:
                    i += 1
            # any other escaped character is dropped, as the settings library does
            chop_limit = sum(len(part) for part in current)
        elif ch == '"':
            i += 1
            quoted_any = True
            in_quotes = not in_quotes
            if not in_quotes:
                i = skip_blanks(i)
                chop_limit = sum(len(part) for part in current)
        elif ch == ',' and not in_quotes:
            items.append(chop())
            is_list = True
            current, quoted_any, chop_limit = [], False, 0
            i = skip_blanks(i + 1)
        else:
            j = i + 1
            while j < n and raw[j] not in '\\",':
                j += 1
            current.append(raw[i:j])
            i = j
    last = chop()
    if is_list:
        return [_utf16(item) for item in items + [last]]
    return _utf16(last)


def _name(raw):
    """A section or key name: %XX and %UXXXX escapes, a backslash for a slash. Raw bytes of names
    are read one byte a character; names whose characters then form UTF-8 are taken as UTF-8
    (the client copies a portal's UTF-8 section names that way)."""
    out, i, n = [], 0, len(raw)
    while i < n:
        ch = raw[i]
        if ch == '\\':
            out.append('/')
            i += 1
            continue
        if ch == '%' and i + 1 < n:
            digits = 4 if raw[i + 1] == 'U' else 2
            first = i + 2 if digits == 4 else i + 1
            code = raw[first:first + digits]
            if len(code) == digits and all(c in HEX for c in code):
                out.append(chr(int(code, 16)))
                i = first + digits
                continue
        out.append(ch)
        i += 1
    text = _utf16(''.join(out))
    if any(ord(c) > 0x7F for c in text) and all(ord(c) <= 0xFF for c in text):
        try:
            return text.encode('latin-1').decode('utf-8')
        except UnicodeDecodeError:
            pass
    return text


def _lines(text):
    """(line, has_equals_at) as the settings library splits the file: quotes may hold line
    ends, a backslash escapes the next character, ';' starts a comment."""
    i, n = 0, len(text)
    while i < n:
        while i < n and text[i] in ' \t\r\n':
            i += 1
        start, equals, in_quotes = i, -1, False
        while i < n:
            ch = text[i]
            if ch == '=' and not in_quotes and equals < 0:
                equals = i - start
            elif ch in '\r\n' and not in_quotes:
                break
            elif ch == '\\':
                i += 1
                if i + 1 < n and text[i:i + 2] in ('\r\n', '\n\r'):
                    i += 1
            elif ch == '"':
                in_quotes = not in_quotes
            elif ch == ';' and not in_quotes:
                if i == start:
                    while i < n and text[i] not in '\r\n':
                        i += 1
                    start = i
                    break
                break
            i += 1
        if i > start:
            yield text[start:i], equals
        if i < n and text[i] == ';':
            while i < n and text[i] not in '\r\n':
                i += 1


def _to_value(item, where):
    if item.startswith('@@'):
        return item[1:]
    if BINARY_FORM.match(item):
        raise IniError('%s is in a binary form of the settings library (%s...), which this program cannot'
                       ' read' % (where, item[:item.index('(') + 1]))
    return item


def parse(data):
    """{section: {key: str or [str, ...]}} in file order; keys outside a section are in 'General'."""
    text = data.split(b'\0', 1)[0].decode('utf-8', 'surrogateescape')
    sections = {}
    current = sections.setdefault('General', {})
    for line, equals in _lines(text):
        if line.startswith('['):
            end = line.find(']')
            name = (line[1:end] if end >= 0 else line[1:]).strip()
            if name.lower() == 'general':
                name = 'General'
            elif name.lower() == '%general':
                name = name[1:]
            else:
                name = _name(name)
            current = sections.setdefault(name, {})
            continue
        if equals < 0:
            continue            # not a key line: the settings library skips it as well
        key = _name(line[:equals].strip())
        value = _value_list(line[equals + 1:])
        where = 'session key %s' % key
        if isinstance(value, list):
            value = [_to_value(item, where) for item in value]
        else:
            value = _to_value(value, where)
        current[key] = value
    if not sections['General']:
        del sections['General']
    return sections
