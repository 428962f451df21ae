#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into tests/fuzz/seeds/<target>/.

The files are small valid inputs (and a few near misses) that show each target the shapes it
reads; the output is the same on every run. Crash inputs found later sit beside them under
names of their own; this script does not touch those.
    python3 tests/fuzz/make_seeds.py
"""
import io
import json
import pathlib
import plistlib
import struct
import zipfile

SEEDS = pathlib.Path(__file__).resolve().parent / "seeds"
FIXED_TIME = (2024, 3, 1, 12, 0, 0)


def put(target, name, data):
    d = SEEDS / target
    d.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    (d / name).write_bytes(data)


# ---- property lists ----
login_answer = {
    "accountInfo": {"appleId": "user@store.test", "address": {"firstName": "Ada", "lastName": "Byron"}},
    "dsPersonId": "8123456789",
    "passwordToken": "token-1",
}
ticket_answer = {
    "songList": [{
        "URL": "https://p25-buy.store.test/pkg/app.ipa",
        "md5": "0123456789abcdef0123456789abcdef",
        "sinfs": [{"id": 0, "sinf": b"\x00\x01sinf"}],
        "metadata": {"bundleDisplayName": "App", "bundleShortVersionString": "1.0", "softwareVersionExternalIdentifier": 42,
                     "releaseDate": "2024-03-01T12:00:00Z", "rating": 1.5, "free": True},
    }],
}
put("plist", "login.xml", plistlib.dumps(login_answer, fmt=plistlib.FMT_XML))
put("plist", "ticket.bin", plistlib.dumps(ticket_answer, fmt=plistlib.FMT_BINARY, sort_keys=True))
put("plist", "kinds.bin", plistlib.dumps(
    {"s": "text", "u": "\u00e9\u4e2d\U0001F600", "i": -7, "big": 2**63 - 1, "r": 0.25, "t": True, "d": b"\xff\x00",
     "a": [1, [2, {"k": "v"}]], "when": __import__("datetime").datetime(2020, 5, 17, 8, 30, 0)},
    fmt=plistlib.FMT_BINARY))
put("plist", "kinds.xml", plistlib.dumps({"d": b"\x01\x02", "e": [], "f": {}, "n": 3, "r": -1.5, "b": False},
                                         fmt=plistlib.FMT_XML))
put("plist", "text.plist",
    '// OpenStep text\n{ a = 1; "b c" = (x, "y \\"z\\"", <0fbd 77>); /* typed */ i = <*I-12>; r = <*R1.5>;'
    ' y = <*BY>; n = <*BN>; t = <*D2001-01-01 00:00:00 +0000>; u = "\\U00e9\\n\\101"; }\n')
put("plist", "text_array.plist", '("one", two, <>, {}, ())')
# plistlib writes a list that is referenced twice once, and references it at each place.
shared_list = list(range(40))
put("plist", "shared_lists.bin", plistlib.dumps({"copies": [shared_list] * 48, "again": shared_list},
                                                fmt=plistlib.FMT_BINARY))
put("plist", "long_array.bin", plistlib.dumps([800000000 + i * 7919 % 5000 for i in range(5000)], fmt=plistlib.FMT_BINARY))

# ---- store answers ----
app = {"trackId": 1234567890, "bundleId": "com.example.app", "trackName": "Example", "version": "2.1", "price": 0.99}
put("store_answers", "search.json", json.dumps({"resultCount": 2, "results": [app, dict(app, trackId=2, price=0)]}))
put("store_answers", "lookup_empty.json", json.dumps({"resultCount": 0, "results": []}))
put("store_answers", "login.xml", plistlib.dumps(login_answer, fmt=plistlib.FMT_XML))
put("store_answers", "login_failure.xml", plistlib.dumps(
    {"failureType": "-5000", "customerMessage": "Your account information was entered incorrectly."}, fmt=plistlib.FMT_XML))
put("store_answers", "purchase.xml", plistlib.dumps({"jingleDocType": "purchaseSuccess", "status": 0}, fmt=plistlib.FMT_XML))
put("store_answers", "ticket.xml", plistlib.dumps(ticket_answer, fmt=plistlib.FMT_XML))
versions = [800000000 + i * 7919 % 5000 for i in range(5000)]
long_ticket = {"songList": [{"URL": "https://p25-buy.store.test/pkg/app.ipa", "metadata": {
    "softwareVersionExternalIdentifiers": versions, "softwareVersionExternalIdentifier": versions[-1]}}]}
put("store_answers", "ticket_long_versions.bin", plistlib.dumps(long_ticket, fmt=plistlib.FMT_BINARY))
shared_ticket = {"songList": [{"URL": "https://p25-buy.store.test/pkg/app.ipa", "metadata": {
    "softwareVersionExternalIdentifiers": [5], "softwareVersionExternalIdentifier": 5,
    "artwork": [shared_list] * 64}}]}
put("store_answers", "ticket_shared_lists.bin", plistlib.dumps(shared_ticket, fmt=plistlib.FMT_BINARY))
put("store_answers", "search_not_apps.json", json.dumps({"resultCount": 9, "junk": [[{}]], "results": [
    {}, {"trackName": "no id"}, {}, dict(app, screenshotUrls=[{"a": []}]), {"trackId": None}, dict(app, trackId=3),
    dict(app, trackId=4), dict(app, trackId=5), dict(app, trackId=6), dict(app, trackId=7), "not an app"]}))

# ---- cookies ----
cookie = {"name": "session", "value": "abc", "domain": "store.fuzz.test", "path": "/", "hostOnly": False, "secure": True,
          "httpOnly": True, "expires": 1893456000000000, "created": 1700000000000000, "lastAccess": 1700000000000000,
          "updated": 1700000000000000}
put("cookie_file", "two.json", json.dumps({"cookies": [cookie, dict(cookie, name="mz", domain="www.store.fuzz.test",
                                                                     hostOnly=True, path="/WebObjects")]}, indent=1))
put("cookie_file", "expired.json", json.dumps({"cookies": [dict(cookie, expires=1)]}))
put("cookie_file", "empty.json", '{"cookies":[]}\n')
# Past the jar's limits: 51 cookies of one domain (50 are kept), one over 4096 bytes.
short = {"name": "a", "value": "", "domain": "d.t", "path": "/", "hostOnly": True, "secure": False,
         "httpOnly": False, "expires": 9000000000000000, "created": 0, "lastAccess": 0, "updated": 0}
put("cookie_file", "one_domain_over.json", json.dumps(
    {"cookies": [dict(short, name="a%d" % i, lastAccess=i) for i in range(51)]}, separators=(",", ":")))
put("cookie_file", "cookie_over_4096.json", json.dumps(
    {"cookies": [short, dict(short, name="big", value="v" * 4096)]}, separators=(",", ":")))
put("set_cookie", "attributes.txt",
    "session=abc; Path=/; Domain=.store.fuzz.test; Max-Age=3600; Secure; HttpOnly; SameSite=Lax\n"
    "mz=\"quoted\"; Expires=Wed, 21 Oct 2037 07:28:00 GMT\n"
    "gone=1; Max-Age=0\n")
put("set_cookie", "dates.txt",
    "a=1; expires=Sunday, 06-Nov-94 08:49:37 GMT\n"
    "b=2; Expires=Sun Nov  6 08:49:37 1994\n"
    "c=3; domain=127.0.0.1; path=/x\n"
    "d=4; domain=fuzz.test\n")

# ---- cookie file: limits that agree, entries checked as Set-Cookie values are ----
def cookie_file_limits_and_checks():
    # Entries that an answer's Set-Cookie could not have set, among good ones: each bad one is
    # dropped, the rest load.
    refused = [dict(short, name="crlf", value="a\r\nX-Injected: 1"), dict(short, name="semi", value="x; name=other"),
               dict(short, name="", value="v"), dict(short, name="a b"), dict(short, name="nul", value="a\u0000b"),
               dict(short, name="del", value="a\x7f"), dict(short, name="dom", domain=""),
               dict(short, name="domcrlf", domain="d.t\r\n"), dict(short, name="nopath", path=""),
               dict(short, name="relpath", path="x/y"), dict(short, name="pathtab", path="/a\tb")]
    put("cookie_file", "entries_set_cookie_refuses.json", json.dumps(
        {"cookies": [dict(short, name="first")] + refused + [dict(short, name="last", value="\"q\" \\ \u00e9")]},
        separators=(",", ":")))
    # The widest entry within the limits: 4,096 bytes of texts that JSON escapes, the widest numbers.
    put("cookie_file", "widest_entry.json", json.dumps(
        {"cookies": [dict(short, name="w", domain='"' * 50, path="/" + '"' * 45, value="\\" * 3999,
                          expires=2 ** 63 - 1, created=-2 ** 63, lastAccess=-2 ** 63, updated=-2 ** 63)]}, indent=1))
    # A file cut short inside an entry, and one cut after whole entries: neither loads.
    whole = json.dumps({"cookies": [dict(short, name="a%d" % i) for i in range(3)]}, indent=1)
    put("cookie_file", "cut_inside_entry.json", whole[:len(whole) * 2 // 3])
    put("cookie_file", "cut_after_entry.json", whole[:whole.rindex("}", 0, len(whole) - 3) + 1])
    put("set_cookie", "escaped_and_control_bytes.txt",
        'quote="a"b; Max-Age=3600\n'
        "slash=a\\b; Max-Age=3600; Path=/\\x\n"
        "tab=1; Max-Age=3600; Path=/a\tb\n"
        "semi=x; name=other; Max-Age=3600\n"
        "big=" + "\"" * 4090 + "; Max-Age=3600\n")


cookie_file_limits_and_checks()

# ---- ZIP archives and packages ----


def archive(entries, zip64=False, comment=b""):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.comment = comment
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = method
            info.external_attr = 0o644 << 16
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return out.getvalue()


text = b"hello, archive\n" * 8
put("zip", "stored.zip", archive([("a.txt", text, zipfile.ZIP_STORED), ("dir/", b"", zipfile.ZIP_STORED)]))
put("zip", "deflated.zip", archive([("a.txt", text, zipfile.ZIP_DEFLATED), ("b.bin", bytes(range(64)),
                                                                                    zipfile.ZIP_DEFLATED)],
                                          comment=b"archive comment"))
put("zip", "zip64.zip", archive([("big.txt", text, zipfile.ZIP_DEFLATED)], zip64=True))

info = plistlib.dumps({"CFBundleExecutable": "App", "CFBundleIdentifier": "com.example.app"}, fmt=plistlib.FMT_BINARY)
manifest = plistlib.dumps({"SinfPaths": ["SC_Info/App.sinf", "PlugIns/Ext.appex/SC_Info/Ext.sinf"]},
                          fmt=plistlib.FMT_XML)
binary = b"\xcf\xfa\xed\xfe" + bytes(60)
put("zip", "no_manifest.ipa", archive([
    ("Payload/App.app/Info.plist", info, zipfile.ZIP_DEFLATED),
    ("Payload/App.app/App", binary, zipfile.ZIP_STORED),
]))
put("zip", "manifest.ipa", archive([
    ("Payload/App.app/Info.plist", info, zipfile.ZIP_DEFLATED),
    ("Payload/App.app/SC_Info/Manifest.plist", manifest, zipfile.ZIP_DEFLATED),
    ("Payload/App.app/Watch/W.app/Info.plist", info, zipfile.ZIP_STORED),
]))
put("zip", "zip64.ipa", archive([("Payload/App.app/Info.plist", info, zipfile.ZIP_DEFLATED)], zip64=True))
# Entries under the names the rewrite writes (another account's metadata, an old sinf), and a
# manifest that names one file twice.
put("zip", "names_written_already.ipa", archive([
    ("iTunesMetadata.plist", plistlib.dumps({"apple-id": "other@store.test"}, fmt=plistlib.FMT_BINARY),
     zipfile.ZIP_STORED),
    ("Payload/App.app/Info.plist", info, zipfile.ZIP_DEFLATED),
    ("Payload/App.app/SC_Info/App.sinf", b"an old sinf", zipfile.ZIP_DEFLATED),
]))
put("zip", "manifest_one_file_twice.ipa", archive([
    ("Payload/App.app/Info.plist", info, zipfile.ZIP_DEFLATED),
    ("Payload/App.app/SC_Info/Manifest.plist",
     plistlib.dumps({"SinfPaths": ["SC_Info/App.sinf", "./SC_Info//App.sinf"]}, fmt=plistlib.FMT_XML),
     zipfile.ZIP_DEFLATED),
]))



def directory_end(data):
    """The end record's offset and its count, size and offset fields."""
    at = data.rindex(b"PK\x05\x06")
    return at, struct.unpack("<HII", data[at + 10:at + 20])


def with_zip64_end(data):
    """The archive with a Zip64 end record and locator before its end record, whose counts then say 0xffff."""
    at, (count, size, offset) = directory_end(data)
    z64 = struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, count, count, size, offset)
    locator = struct.pack("<IIQI", 0x07064b50, 0, at, 1)
    end = data[at:at + 8] + struct.pack("<HH", 0xffff, 0xffff) + data[at + 12:]
    return data[:at] + z64 + locator + end


def with_count(data, count):
    at, _ = directory_end(data)
    return data[:at + 8] + struct.pack("<HH", count, count) + data[at + 12:]


def with_shared_entry(data, copies):
    """Every central record a copy of the first one, which points at the first entry."""
    at, (_, size, offset) = directory_end(data)
    nlen, xlen, clen = struct.unpack("<HHH", data[offset + 28:offset + 34])
    first = data[offset:offset + 46 + nlen + xlen + clen]
    cd = first * copies
    end = data[at:at + 8] + struct.pack("<HHI", copies, copies, len(cd)) + data[at + 16:]
    return data[:offset] + cd + end


def with_grown_last_entry(data, grow):
    """The last entry's sizes (central and local) grown so that its data runs into the directory."""
    at, (count, size, offset) = directory_end(data)
    p = offset
    for _ in range(count - 1):
        nlen, xlen, clen = struct.unpack("<HHH", data[p + 28:p + 34])
        p += 46 + nlen + xlen + clen
    csize, usize = struct.unpack("<II", data[p + 20:p + 28])
    local = struct.unpack("<I", data[p + 42:p + 46])[0]
    sizes = struct.pack("<II", csize + grow, usize + grow)
    data = data[:local + 18] + sizes + data[local + 26:]
    return data[:p + 20] + sizes + data[p + 28:]


three = archive([("a.txt", text, zipfile.ZIP_STORED), ("b.txt", text, zipfile.ZIP_DEFLATED),
                 ("Payload/App.app/Info.plist", info, zipfile.ZIP_STORED)])
put("zip", "zip64_end_record.zip", with_zip64_end(three))
put("zip", "count_below_records.zip", with_count(three, 1))
put("zip", "count_above_records.zip", with_count(three, 5))
put("zip", "shared_entry.zip", with_shared_entry(three, 40))
put("zip", "entry_into_directory.zip", with_grown_last_entry(three, 30))

# ---- package property lists and malformed extra fields ----
# A binary Info.plist of about 4 KB standing for 4.18 million values: one list of 2,040
# references to one integer, referenced 2,048 times (plistlib writes shared objects once). The
# package's lists are read with at most 262,144 values; the plist target, which reads with the
# reader's own bound, gets the same shape just below the package's bound.
shared_info = plistlib.dumps({"CFBundleExecutable": "App", "k": [[0] * 2040] * 2048}, fmt=plistlib.FMT_BINARY)
put("plist", "shared_list_128.bin",
    plistlib.dumps({"CFBundleExecutable": "App", "k": [[0] * 2040] * 128}, fmt=plistlib.FMT_BINARY))
put("zip", "shared_list_info.ipa", archive([
    ("Payload/App.app/Info.plist", shared_info, zipfile.ZIP_DEFLATED),
    ("Payload/App.app/App", binary, zipfile.ZIP_STORED),
]))


def with_extra(entries, extra):
    """An archive whose first entry carries `extra` in its local header and central record."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for i, (name, data, method) in enumerate(entries):
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = method
            info.external_attr = 0o644 << 16
            if i == 0:
                info.extra = extra
            z.writestr(info, data)
    return out.getvalue()


# A Zip64 block announcing 200 bytes with 8 present, in both headers; another block whose
# announced size runs past the local header's extra field only.
overrun = with_extra([("Payload/App.app/Info.plist", info, zipfile.ZIP_STORED), ("a.txt", text, zipfile.ZIP_DEFLATED)],
                     struct.pack("<HH", 1, 200) + bytes(8))
put("zip", "zip64_extra_overrun.ipa", overrun)
whole = with_extra([("Payload/App.app/Info.plist", info, zipfile.ZIP_STORED), ("a.txt", text, zipfile.ZIP_DEFLATED)],
                   struct.pack("<HH", 0xcafe, 4) + b"abcd")
local_len = 30 + len("Payload/App.app/Info.plist") + 2
put("zip", "local_extra_overrun.ipa", whole[:local_len] + struct.pack("<H", 200) + whole[local_len + 2:])


# ---- release dates ----
put("release_date", "utc.txt", "2024-03-01T12:00:00Z")
put("release_date", "fraction_offset.txt", "2006-01-02T15:04:05.123+08:00")
put("release_date", "nanoseconds.txt", "1999-12-31t23:59:59.999999999-05:30")

# ---- IconVG ----
back_icon = bytes([0x89, 0x49, 0x56, 0x47, 0x02, 0x0a, 0x00, 0x50, 0x50, 0xb0, 0xb0, 0xc0, 0xa0, 0x7c, 0xe6, 0xa9,
                   0x77, 0x20, 0x31, 0x8b, 0xd1, 0x74, 0x00, 0x80, 0x60, 0x22, 0x60, 0xa0, 0xa0, 0xa0, 0xd1, 0x82,
                   0x31, 0x7d, 0x00, 0xa9, 0x77, 0x84, 0xe6, 0xa0, 0xe9, 0x78, 0xe1])
put("iconvg", "back_icon.ivg", back_icon)


def f32(v):
    """A 4-byte coordinate: the float32 bits with the two low bits set (they mark the form)."""
    return struct.pack("<I", struct.unpack("<I", struct.pack("<f", v))[0] | 3)


# Default view box, a palette chunk, register and level-of-detail opcodes, then curves of
# every kind (quadratic, smooth, cubic, relative) and 4-byte coordinates.
curves = bytes([0x89, 0x49, 0x56, 0x47, 0x02, 0x06, 0x02, 0x00, 0x00, 0x00, 0x01, 0xb0, 0x80, 0xc7, 0x00, 0x04,
                0xc1, 0x80, 0x80,
                0x60, 0x90, 0x90, 0xa0, 0x80,   # Q
                0x40, 0x70, 0x70,               # T
                0x80, 0x90, 0x70, 0xa0, 0x90, 0xb0, 0x80,  # C
                0xa0, 0x88, 0x88, 0x90, 0x90,   # s
                0xe7, 0x88, 0xe8, 0x70,         # h, V
                0xe3, 0x82, 0x82,               # close, relative move
                0x00]) + f32(1.5) + f32(-2.25) + bytes([0xe1])
put("iconvg", "curves.ivg", curves)

# ---- token file ----
# (sealed_on_the_fuzz_machine.txt beside these is a real sealed token: token::Encrypt under the
# target's machine identifier and the shipped label, so the target also opens one.)
put("token_file", "sealed_shape.txt", "00" * 32 + "6869")
put("token_file", "upper_hex.txt", "ABCDEF0123456789" * 5)
put("token_file", "odd.txt", "abc")
put("token_file", "spaces.txt", "  0123456789abcdef\n")


# ---- property lists: XML character references and declarations ----


def xml_references_and_declarations():
    """Texts of <string> and <key> full of references and documents of many declarations, with
    and without internal subsets."""
    head = '<?xml version="1.0" encoding="UTF-8"?>\n'
    doctype = ('<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
               '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n')

    def login(message, key="customerMessage"):
        return (head + doctype + '<plist version="1.0"><dict><key>' + key + '</key><string>' + message +
                '</string><key>failureType</key><string>-5000</string></dict></plist>\n')

    every = ("&amp;&lt;&gt;&quot;&apos; &#65;&#x42;&#X43; &#233;&#x20AC;&#x1F600;&#1114111; &#0000065;&#x000041; "
             "&#9;&#13;&#10; ]]&gt;&lt;![CDATA[x]]&gt; a<![CDATA[&amp;<b>]]>&amp;<!-- &amp; -->c")
    put("plist", "xml_references.xml", login(every, key="k&amp;&#x20AC;"))
    put("plist", "xml_references_long.xml", login("&amp;" * 2000 + "&lt;]]&gt;" * 200))
    put("plist", "xml_references_malformed.xml", login("x&amp;&# 65;&ampx;&#xD800;&"))
    put("plist", "xml_references_beyond_libplist.xml", login("&#00000065;&#x110000;&#0;"))
    put("plist", "xml_references_outside_strings.xml",
        head + '<plist version="&amp;"><array><data>QUFB&amp;</data><integer>&#49;</integer>'
        '<string a="&#0;">&lt;</string><string/><key>&amp;</key></array></plist>\n')
    put("plist", "xml_declarations.xml",
        head + '<!DOCTYPE plist [ <!ENTITY e "<true/><true/>"> <!ELEMENT plist ANY> ]>\n<!DOCTYPE a [ > ]>\n'
        '<!DOCTYPE b><plist><!DOCTYPE c [ ]><array><string>[</string><true/><string>]</string></array></plist>\n')
    put("plist", "xml_declarations_many.xml", "<!x>" * 1000 + '<plist><true/></plist>')
    put("plist", "xml_declarations_unterminated.xml", '<!DOCTYPE a [<plist><true/></plist>')
    put("store_answers", "login_references.xml", login("&amp;" * 500 + every))
    put("store_answers", "login_doctype_lines.xml",
        head + "<!DOCTYPE a>\n" * 300 + '<plist version="1.0"><dict><key>dsPersonId</key><string>8123456789'
        '</string><key>passwordToken</key><string>token-1</string></dict></plist>\n')


xml_references_and_declarations()


# ---- property lists: markup that a reader of its own would place elsewhere than XML does ----


def xml_markup_placed_elsewhere():
    """A quoted "[" in the DOCTYPE, markup in a single-quoted attribute, entity declarations and
    a quote in a processing instruction, each before what the reader must still limit or skip;
    and the texts of every scalar element in the forms libplist reads."""
    head = '<?xml version="1.0" encoding="UTF-8"?>\n'
    bracket = head + '<!DOCTYPE plist SYSTEM "[">\n'

    def login(person):
        return ('<plist version="1.0"><dict><key>dsPersonId</key><string>' + person +
                '</string><key>passwordToken</key><string>token-' + person + '</string></dict></plist>')

    put("plist", "xml_quoted_bracket_deep.xml", bracket + "<plist>" + "<array>" * 600 + "</array>" * 600 + "</plist>")
    put("plist", "xml_quoted_bracket_references.xml", bracket + login("&amp;" * 2000))
    put("plist", "xml_quoted_bracket_values.xml", bracket + "<plist><array>" + "<true/>" * 3000 + "</array></plist>")
    put("plist", "xml_quoted_attribute.xml", "<plist><array a='>" + "<array>" * 600 + "'></array></plist>")
    put("plist", "xml_entity_declarations.xml", '<!DOCTYPE plist [<!ENTITY e "]>"><!ENTITY % p "x">]>' + login("1"))
    put("plist", "xml_internal_subset.xml", "<!DOCTYPE plist [ <!ELEMENT plist ANY> ]>" + login("1"))
    put("plist", "xml_undeclared_entity.xml", '<!DOCTYPE plist SYSTEM "x.dtd">' + login("&e;"))
    hidden = head + '<?note "?>' + login("1&amp;") + '<!-- "?>' + login("2") + " -->\n"
    put("plist", "xml_instruction_quote_comment.xml", hidden)
    put("plist", "xml_scalar_texts.xml",
        head + "<plist><array><integer> -0x1f</integer><integer>18446744073709551616</integer><integer/>"
        "<integer>1<!-- -->2<![CDATA[3]]></integer><real>1.5<!-- -->9</real><real>nan</real><real/>"
        "<data>QU\r\nFB&amp;=QUF</data><data><!-- -->QUFB</data><data/><date>2021-03-04T05:06</date>"
        "<date>2021-03-04</date><date/><date></date><string>a\r\nb<![CDATA[\r]]></string><key/>"
        "<dict><key></key><true/><key>x</key></dict></array></plist>\n")
    put("plist", "xml_refused_at_an_empty_element.xml", "<foo/>")
    put("store_answers", "login_instruction_quote_comment.xml", hidden)
    put("store_answers", "login_quoted_bracket_deep.xml",
        bracket + "<plist>" + "<array>" * 600 + "</array>" * 600 + "</plist>")


xml_markup_placed_elsewhere()


# ---- property lists: documents in another encoding than the bytes as written ----


def xml_other_encodings():
    """UTF-16 in either byte order, with and without a byte-order mark, and UTF-8 after one, which
    the XML parser would tell from the first bytes and the reader refuses; and an 8-bit document
    that declares UTF-16, which reads as its bytes."""
    info = '<plist version="1.0"><dict><key>CFBundleExecutable</key><string>Demo</string></dict></plist>'
    put("plist", "xml_utf16le.xml", info.encode("utf-16-le"))
    put("plist", "xml_utf16le_declared.xml", ('<?xml version="1.0" encoding="UTF-16"?>' + info).encode("utf-16-le"))
    put("plist", "xml_utf16be_bom.xml", b"\xfe\xff" + info.encode("utf-16-be"))
    put("plist", "xml_utf8_bom.xml", b"\xef\xbb\xbf" + info.encode())
    put("plist", "xml_declared_utf16_8bit.xml", '<?xml version="1.0" encoding="UTF-16"?>' + info)
    put("store_answers", "login_utf16le.xml", plistlib.dumps(login_answer, fmt=plistlib.FMT_XML).decode().encode(
        "utf-16-le"))


xml_other_encodings()
