; The mount improvements' guest run: the redirects of the hook, each into the
; game's own code (stubbed here) and back. Reset puts a battle in play with
; seat 0 on a kind-6 mount (actor 2) and seat 1 on a kind-3 mount (actor 3),
; then:
;  A. $C4:224F for actor 4 (held by the test's state): the held-actor code at
;     $C3:4C13 stores the clock it sees in $0212, and after $C3:4C69 the clock
;     in $0214; the game's own code at $C4:224F would mark $0210.
;  B. the pad step with the dash button: the start sound ($C0:0CED stores the
;     sound in $0216), then PLX, PLY, RTL; X after the step in $021C.
;  C. $C4:5797 (reached by JSR) for seat 1 with a bomb in cell $45: the bomb
;     routine $C5:2293 stores A in $021E and $8A in $021F; the game's own code
;     would mark $0220.
;  D. $C5:2182 for that bomb (owned, rolling right) entering cell $46 of
;     terrain $30: the projectile routine $C4:579E stores X and, past
;     $C4:57B4, A in $0223 and $8D in $0224; back at $C5:2182 the game's code
;     marks $0225 once.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C00AF5
        phy                         ; the pad step's caller pushed Y and X
        phx
        nop
        nop
        plx                         ; $C0:0AF9
        ply
        rtl
        place $C00CED
        sta $0216                   ; the sound routine
        rtl
        place $C08000
reset:
        guest_native_start
        stz $4200
        lda #1
        sta $0AEE
        sta $1D1A
        stz $1D1E
        stz $1D1D
        lda #2
        sta $1CBF
        stz $011E
        ldx #23
        lda #$FF
objects:
        sta $17FA,x
        stz $15A2,x
        dex
        bpl objects
        stz $17FA                   ; seats 0 and 1, mounts 2 and 3, actor 4
        lda #2
        sta $17FB
        lda #4
        sta $17FC
        lda #6
        sta $17FD
        lda #8
        sta $17FE
        lda #$80
        sta $1782
        sta $1783
        lda #6
        sta $16C4
        lda #3
        sta $16C5
        lda #1
        sta $1632
        lda #2
        sta $1633
; A
        lda #4
        sta $8D
        rep #$20
        lda #$1234
        sta $0E20
        sep #$20
        jsl $C4224F
; B
        lda #4
        sta $36
        ldx #$1111
        ldy #$2222
        jsl $C00AF5
        stx $021C
; C
        lda #1
        sta $8D
        sta $0E40
        lda #$45
        sta $0E7C
        stz $0E90
        stz $0ECC
        ldx #$0045
        jsl $C45790
; D
        lda #1
        sta $0E90                   ; now rolling right
        lda #$30
        sta $1052 + $46
        stz $0DEF
        ldx #0
        lda #$46
        jsl $C52182
spin:   bra spin
nmi:    rti
        rom_vectors reset, nmi

        place $C34C13
        rep #$20                    ; the held actor's code
        lda $0E20
        sta $0212
        sep #$20
        .res $C34C69 - *, $EA
        rep #$20                    ; $C3:4C69
        lda $0E20
        sta $0214
        sep #$20
        rtl
        place $C4224F
        lda #1
        sta $0210
        rtl
        place $C45150
        .byte 5
        place $C45158
        .byte 5
        place $C45790
        jsr $5797
        rtl
        .res $C45797 - *, $EA
        lda #1                      ; $C4:5797, the game's own push
        sta $0220
        rts
        place $C4579E
        stx $0222                   ; the projectile routine
        ldx #3
        .res $C457B4 - *, $EA
        sta $0223                   ; $C4:57B4
        lda $8D
        sta $0224
        rts
        place $C52182
        lda #$77
        inc $0225                   ; once: the pass after the stub is the game's
        rtl
        place $C52293
        sta $021E                   ; the bomb routine
        lda $8A
        sta $021F
        rtl
