"""A large company for load tests: a custom organisation chart of tens of
thousands of people in nested departments, with Korean names, of whom about
two in three have a messenger account (a profile and a presence that the
syncs hand out) and some of those are online.

Everything follows from a person's number, so a company of the same size is
the same on every run. The shape and the facts are those of the chart the
client's chart benchmarks make (tests/core/orgchart/GeneratedOrg.h): with
the default fan-out and depth, departments 1 + 4 + 16 + 64; person i sits in
department i * 7919 mod the departments, has an account unless i % 3 == 2
and is online when it has one and i % 5 < 2. Person 0 is the user who signs
in; the chart lists every department, then its people, then its
sub-departments, so that every node comes after its parent."""

# Presence as the server keeps it: bit 0 device online, the user state above it.
OFFLINE, ONLINE, AWAY, BUSY, MEETING = 0, 1, 3, 5, 7
# The online people's presence, by their number: most are simply online.
ONLINE_STATES = (ONLINE, ONLINE, ONLINE, AWAY, ONLINE, BUSY, ONLINE, MEETING)

FAMILY_NAMES = '김이박최정강조윤장임한오서신권황안송류전홍고문양손배백허남심'
GIVEN_FIRST = '민서지현수영준하도예시우주윤채은태성재동'
GIVEN_SECOND = '수연호진아우빈훈희원석민경준혁나윤영철림'
POSITIONS = ('사원', '대리', '사원', '과장', '대리', '차장', '사원', '부장', '대리', '과장')

# Department names by depth (below the company itself), by place among their siblings.
DEPARTMENT_NAMES = (
    ('경영지원본부', '연구개발본부', '영업본부', '생산본부', '품질경영본부', '고객지원본부', '해외사업본부',
     '전략기획본부'),
    ('기획팀', '인사팀', '재무팀', '총무팀', '개발1팀', '개발2팀', '마케팅팀', '구매팀'),
    ('1파트', '2파트', '3파트', '4파트', '5파트', '6파트', '7파트', '8파트'),
)
COMPANY_NAME = '한빛전자'
DEPARTMENT_SPREAD = 7919  # a prime: people of neighbouring numbers sit in different departments


def person_name(i):
    a, b, c = len(FAMILY_NAMES), len(GIVEN_FIRST), len(GIVEN_SECOND)
    return FAMILY_NAMES[i % a] + GIVEN_FIRST[(i // a) % b] + GIVEN_SECOND[(i // (a * b)) % c]


def department_name(depth, place):
    if depth == 0:
        return COMPANY_NAME
    names = DEPARTMENT_NAMES[min(depth, len(DEPARTMENT_NAMES)) - 1]
    name = names[place % len(names)]
    return name if place < len(names) else '%s %d' % (name, place // len(names) + 1)


class Person:
    __slots__ = ('number', 'userid', 'talkid', 'name', 'pos', 'department', 'state', 'tel', 'ext', 'mob')

    def __init__(self, number, userid, has_account, departments):
        self.number = number
        self.userid = userid
        self.talkid = 'T%d' % (10000 + number) if has_account else ''
        self.name = person_name(number)
        self.pos = POSITIONS[number % len(POSITIONS)]
        self.department = number * DEPARTMENT_SPREAD % departments
        online = has_account and number % 5 < 2
        self.state = ONLINE_STATES[(number // 5) % len(ONLINE_STATES)] if online else OFFLINE
        self.tel = '02-555-%04d' % (1000 + number % 9000)
        self.ext = '%04d' % (number % 10000)
        self.mob = '010-%04d-%04d' % (2000 + number // 10000, number % 10000)

    def profile_entry(self):
        """The person's contact entry as the profile sync hands it out."""
        return {'ftype': 0, 'fstate': self.state,
                'fprofile': {'pver': 1, 'pname': self.name, 'userid': self.userid, 'telno': self.mob,
                             'poffice': {'tel': self.tel, 'ext': self.ext}}}


class Company:
    """The people, departments and chart of a company of `people` persons;
    `me` is person 0's user id (the user who signs in)."""

    def __init__(self, domain, people, me, fan_out=4, levels=4):
        if people < 1 or fan_out < 1 or levels < 1:
            raise ValueError('a company needs people, a fan-out and levels')
        self.domain = domain
        # (parent index or -1, depth, place among siblings), breadth first.
        self.departments = [(-1, 0, 0)]
        self.children = [[]]
        d = 0
        while d < len(self.departments):
            depth = self.departments[d][1]
            if depth + 1 < levels:
                for place in range(fan_out):
                    self.children[d].append(len(self.departments))
                    self.departments.append((d, depth + 1, place))
                    self.children.append([])
            d += 1
        self.people = [Person(i, me if i == 0 else 'u%05d@%s' % (i, domain), i % 3 != 2,
                              len(self.departments)) for i in range(people)]

    def accounts(self):
        return [p for p in self.people if p.talkid]

    def chart(self, version):
        """The custom chart document: each department, its people, then its
        sub-departments."""
        members = [[] for _ in self.departments]
        for p in self.people:
            members[p.department].append(p)
        nodes = []
        codes = {}
        stack = [0]
        while stack:
            d = stack.pop()
            parent, depth, place = self.departments[d]
            codes[d] = '%06d' % (len(nodes) + 1)
            node = {'nt': 0, 'nc': codes[d], 'nn': department_name(depth, place), 'orgid': 'D%04d' % d}
            if parent >= 0:
                node['pnc'] = codes[parent]
            nodes.append(node)
            for p in members[d]:
                nodes.append({'nt': 1, 'nc': '%06d' % (len(nodes) + 1), 'pnc': codes[d], 'nn': p.name,
                              'userid': p.userid, 'talkid': p.talkid, 'pos': p.pos, 'tel': p.tel,
                              'ext': p.ext, 'mob': p.mob})
            stack.extend(reversed(self.children[d]))
        return {'ocver': version, 'ocdomain': self.domain, 'custom': 'true', 'oclist': nodes}
