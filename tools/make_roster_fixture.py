#!/usr/bin/env python3
"""Writes tests/fixtures/roster.xlsx: a name list laid out the way a spreadsheet
application saves a workbook (content types, relationships, workbook, styles,
theme-less shared strings, two sheets), deterministic byte for byte.

    python3 tools/make_roster_fixture.py [output.xlsx] [rows]
"""
import random
import sys
import zipfile
from xml.sax.saxutils import escape

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤"
GIVEN = "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英华玉萍红娥玲芬燕彬鹏辉斌宇浩凯健俊帆帅旭宁婷雪琳晨欣怡子涵梓萱一诺思远嘉豪浩然雨桐"
DEPARTMENTS = ["市场部", "销售部", "研发中心", "财务部", "人力资源部", "行政部", "法务部", "采购部",
               "客户服务部", "品牌公关部", "信息技术部", "运营管理部"]
TITLES = ["总经理", "副总经理", "总监", "高级经理", "经理", "主管", "高级工程师", "工程师",
          "产品经理", "项目经理", "会计师", "专员", "助理", "首席执行官", "首席技术官", "顾问"]
COMPANIES = ["星河科技有限公司", "东方电子股份有限公司", "华夏智能制造有限公司", "蓝海信息技术有限公司",
             "金桥国际贸易有限公司", "远航物流集团", "青松医疗器械有限公司", "长城建设工程有限公司",
             "瑞丰新能源科技有限公司", "北辰文化传媒有限公司", "天成软件股份有限公司", "云帆数据服务有限公司"]
HEADERS = ["工号", "姓名", "部门", "职务", "公司"]

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'


def column_letters(index):
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


class SharedStrings:
    def __init__(self):
        self.index = {}
        self.items = []
        self.uses = 0

    def add(self, text):
        self.uses += 1
        if text not in self.index:
            self.index[text] = len(self.items)
            self.items.append(text)
        return self.index[text]

    def xml(self):
        out = [DECL, f'<sst xmlns="{NS}" count="{self.uses}" uniqueCount="{len(self.items)}">']
        for text in self.items:
            out.append(f"<si><t>{escape(text)}</t></si>")
        out.append("</sst>")
        return "".join(out)


def build_rows(count, seed=20260301):
    rng = random.Random(seed)
    rows = []
    for i in range(count):
        surname = rng.choice(SURNAMES)
        given = "".join(rng.choice(GIVEN) for _ in range(rng.choice((1, 2, 2))))
        rows.append([10001 + i, surname + given, rng.choice(DEPARTMENTS), rng.choice(TITLES),
                     rng.choice(COMPANIES)])
    return rows


def sheet1_xml(rows, shared):
    width = len(HEADERS)
    last = column_letters(width - 1)
    out = [DECL,
           f'<worksheet xmlns="{NS}" xmlns:r="{REL_NS}">',
           f'<dimension ref="A1:{last}{len(rows) + 1}"/>',
           '<sheetViews><sheetView tabSelected="1" workbookViewId="0">'
           '<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>',
           '<sheetFormatPr defaultRowHeight="15"/>',
           '<cols><col min="1" max="1" width="9" customWidth="1"/><col min="2" max="2" width="12" customWidth="1"/>'
           '<col min="3" max="5" width="26" customWidth="1"/></cols>',
           "<sheetData>"]
    out.append(f'<row r="1" spans="1:{width}">')
    for c, text in enumerate(HEADERS):
        out.append(f'<c r="{column_letters(c)}1" s="1" t="s"><v>{shared.add(text)}</v></c>')
    out.append("</row>")
    for i, row in enumerate(rows):
        r = i + 2
        out.append(f'<row r="{r}" spans="1:{width}">')
        out.append(f'<c r="A{r}"><v>{row[0]}</v></c>')
        for c in range(1, width):
            out.append(f'<c r="{column_letters(c)}{r}" t="s"><v>{shared.add(row[c])}</v></c>')
        out.append("</row>")
    out.append("</sheetData>")
    out.append('<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>')
    out.append("</worksheet>")
    return "".join(out)


def sheet2_xml(shared):
    return (DECL + f'<worksheet xmlns="{NS}"><dimension ref="A1"/><sheetData>'
            f'<row r="1"><c r="A1" t="s"><v>{shared.add("备注：此表不应被读取")}</v></c></row>'
            "</sheetData></worksheet>")


CONTENT_TYPES = (DECL +
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
    '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
    '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
    "</Types>")

ROOT_RELS = (DECL +
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>'
    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
    "</Relationships>")

WORKBOOK = (DECL +
    f'<workbook xmlns="{NS}" xmlns:r="{REL_NS}">'
    '<bookViews><workbookView xWindow="0" yWindow="0" windowWidth="28800" windowHeight="12300"/></bookViews>'
    '<sheets><sheet name="名单" sheetId="1" r:id="rId1"/><sheet name="备注" sheetId="2" r:id="rId2"/></sheets>'
    '<calcPr calcId="191029"/></workbook>')

WORKBOOK_RELS = (DECL +
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
    '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
    "</Relationships>")

STYLES = (DECL +
    f'<styleSheet xmlns="{NS}">'
    '<fonts count="2"><font><sz val="11"/><name val="DengXian"/><family val="2"/><charset val="134"/></font>'
    '<font><b/><sz val="11"/><name val="DengXian"/><family val="2"/><charset val="134"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>'
    '<cellStyles count="1"><cellStyle name="常规" xfId="0" builtinId="0"/></cellStyles>'
    "</styleSheet>")

CORE = (DECL +
    '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
    'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
    '<dc:creator>行政部</dc:creator>'
    '<dcterms:created xsi:type="dcterms:W3CDTF">2026-03-01T09:05:00Z</dcterms:created>'
    "</cp:coreProperties>")

APP = (DECL +
    '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">'
    "<DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop></Properties>")


def write(path, count):
    rows = build_rows(count)
    shared = SharedStrings()
    sheet1 = sheet1_xml(rows, shared)
    sheet2 = sheet2_xml(shared)
    members = [
        ("[Content_Types].xml", CONTENT_TYPES),
        ("_rels/.rels", ROOT_RELS),
        ("docProps/app.xml", APP),
        ("docProps/core.xml", CORE),
        ("xl/workbook.xml", WORKBOOK),
        ("xl/_rels/workbook.xml.rels", WORKBOOK_RELS),
        ("xl/worksheets/sheet1.xml", sheet1),
        ("xl/worksheets/sheet2.xml", sheet2),
        ("xl/styles.xml", STYLES),
        ("xl/sharedStrings.xml", shared.xml()),
    ]
    with zipfile.ZipFile(path, "w") as archive:
        for name, text in members:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, text.encode("utf-8"), compresslevel=9)
    return rows


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/fixtures/roster.xlsx"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rows = write(out, count)
    print("first:", rows[0])
    print("last:", rows[-1])
