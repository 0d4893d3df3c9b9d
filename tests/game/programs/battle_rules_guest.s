; The battle rules' guest run: the three redirects, each into the routine the
; plug-in wrote or the game's code (stubbed here) and back. The test sets the
; scene before the run. Reset then:
;  A. presses down for seat 0 and runs the pad step ($C0:0AF5 pushes Y and X,
;     $C0:0AF9 is PLX, PLY, RTL): the sound routine $C0:0CED stores the sound
;     in $0240; the direction byte after the step in $0241, X in $0247.
;  B. calls the actor update $C4:221D (marks $0242); its skip target $C4:224E
;     marks $0243.
;  C. rolls bomb 0 right into cell $45, where bomb 1 stands, at $C5:2182: the
;     kick routine $C5:2293 stores A in $0244 and $8A in $0245; back at
;     $C5:2182 the game's code counts its passes in $0246.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C00AF5
        phy
        phx
        nop
        nop
        plx                         ; $C0:0AF9
        ply
        rtl
        place $C00CED
        sta $0240
        rtl
        place $C08000
reset:
        guest_native_start
        stz $4200
        pea $0000
        pld
; A
        lda #4
        sta $31
        ldx #$3333
        ldy #$4444
        jsl $C00AF5
        stx $0247
        lda $31
        sta $0241
; B
        jsl $C4221D
; C
        lda #1
        sta $0E40
        sta $0E41
        sta $0E90                   ; bomb 0 rolls right
        stz $0E91
        stz $0ECD
        lda #$45
        sta $0E7D                   ; bomb 1 stands in cell $45
        lda #$44
        sta $0E7C
        ldx #0
        lda #$45
        jsl $C52182
spin:   bra spin
nmi:    rti
        rom_vectors reset, nmi

        place $C4221D
        lda #1
        sta $0242
        rtl
        place $C4224E
        lda #1
        sta $0243
        rtl
        place $C52182
        inc $0246
        rtl
        place $C52293
        sta $0244
        lda $8A
        sta $0245
        rtl
